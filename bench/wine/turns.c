/* The Windows benchmark's timer: a command and a group of bare starts
 * taking turns in one process, so that a shared machine's slow moments
 * fall on both alike; prints the fastest run of each side in
 * milliseconds.
 *   bench_turns ROUNDS OUTPUT BARE COUNT [-before LINE] COMMAND_LINE [COMMAND_LINE ...]
 * One side is one program run, the command lines taken in turn (round r
 * runs line r modulo their number, so a setting can change back and forth
 * and every run changes it); the other is COUNT starts of BARE one after
 * another, timed as one. -before names a program run before each command,
 * untimed (the simulated machine's restart: one update per boot). Each
 * program is started from the current folder with its standard output and
 * error appended to OUTPUT, a log file as a deployment system keeps one
 * (Wine's C runtime takes 2.5-4.5 ms for each line written to the NUL
 * device, a character device to it, against 0.05 ms to a file or a pipe),
 * and waited for; a run whose exit code is not 0 ends the benchmark. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static HANDLE output;

static double now(void)
{
    static LARGE_INTEGER frequency;
    LARGE_INTEGER t;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1e3 / (double)frequency.QuadPart;
}

/* Starts one command line and waits for it; 0 when it exited with 0. */
static int runLine(const char *line)
{
    char buf[4096];
    if (strlen(line) >= sizeof buf)
        return -1;
    strcpy(buf, line);
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = NULL;
    si.hStdOutput = output;
    si.hStdError = output;
    if (!CreateProcessA(NULL, buf, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "bench_turns: cannot start %s: error %lu\n", line, (unsigned long)GetLastError());
        return -1;
    }
    DWORD code = 1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (code != 0)
        fprintf(stderr, "bench_turns: %s exited with %lu\n", line, (unsigned long)code);
    return code == 0 ? 0 : -1;
}

int main(int argc, char **argv)
{
    if (argc < 6) {
        fprintf(stderr, "usage: bench_turns ROUNDS OUTPUT BARE COUNT [-before LINE] COMMAND_LINE [COMMAND_LINE ...]\n");
        return 2;
    }
    int rounds = atoi(argv[1]);
    const char *outputName = argv[2];
    const char *bare = argv[3];
    int count = atoi(argv[4]);
    char **lines = argv + 5;
    int lineCount = argc - 5;
    const char *before = NULL;
    if (lineCount >= 3 && strcmp(lines[0], "-before") == 0) {
        before = lines[1];
        lines += 2;
        lineCount -= 2;
    }
    SECURITY_ATTRIBUTES inherit = { sizeof inherit, NULL, TRUE };
    output = CreateFileA(outputName, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, NULL);
    if (output == INVALID_HANDLE_VALUE || rounds < 1 || count < 1) {
        fprintf(stderr, "bench_turns: bad arguments, or %s cannot be opened\n", outputName);
        return 2;
    }
    double best[2] = { -1, -1 };
    for (int r = 0; r < rounds; r++) {
        for (int k = 0; k < 2; k++) {
            int side = (r + k) % 2;
            if (side == 0 && before && runLine(before) != 0)
                return 1;
            double t0 = now();
            if (side == 0) {
                if (runLine(lines[r % lineCount]) != 0)
                    return 1;
            } else {
                for (int i = 0; i < count; i++)
                    if (runLine(bare) != 0)
                        return 1;
            }
            double t = now() - t0;
            if (best[side] < 0 || t < best[side])
                best[side] = t;
        }
    }
    printf("%.3f %.3f\n", best[0], best[1]);
    return 0;
}
