// The machine lock's hand-over under Windows, as processes meet it:
//
//   lock_handover hold-and-die        takes the lock for its children,
//                                     starts `lock_handover child`, and is
//                                     killed once the child holds it
//   lock_handover child               takes the lock (handed down), writes
//                                     child.held, holds it until
//                                     child.release appears, writes
//                                     child.done
//   lock_handover forge KIND PROG ... holds the lock without a hand-over,
//                                     names a forged KIND (mapping: the
//                                     earlier release's marked mapping;
//                                     attributes: a handle of the lock file
//                                     that cannot read it) as the hand-over,
//                                     runs PROG and exits with its code
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "machine_lock.h"
#include "os.h"
#include "win32/machine_lock_win32.h"

namespace {

const char kHandOver[] = "VORNEL_MACHINE_LOCK_HANDOVER";

bool exists(const char *name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

void writeFile(const char *name, const char *text)
{
    FILE *f = fopen(name, "w");
    if (f) {
        fputs(text, f);
        fclose(f);
    }
}

bool waitFor(const char *name, int seconds)
{
    for (int i = 0; i < seconds * 50; i++) {
        if (exists(name))
            return true;
        Sleep(20);
    }
    return false;
}

int holdAndDie()
{
    OsHandle lock;
    if (osLockMachine(1, &lock) != OS_LOCK_HELD) {
        fprintf(stderr, "hold-and-die: no lock\n");
        return 2;
    }
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    char cmd[] = "lock_handover.exe child";
    if (!CreateProcessA(NULL, cmd, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "hold-and-die: child not started (%lu)\n", GetLastError());
        return 2;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (!waitFor("child.held", 20)) {
        fprintf(stderr, "hold-and-die: the child never answered\n");
        return 2;
    }
    // Killed: nothing of ours is released but by the system.
    TerminateProcess(GetCurrentProcess(), 9);
    return 2;
}

int child()
{
    OsHandle lock;
    int taken = osLockMachine(0, &lock);
    writeFile("child.held", taken == OS_LOCK_HELD ? "held\n" : "not held\n");
    if (taken != OS_LOCK_HELD)
        return 1;
    waitFor("child.release", 60);
    osUnlockMachine(lock);
    writeFile("child.done", "done\n");
    return 0;
}

int forge(const char *kind, int argc, char **argv)
{
    OsHandle lock;
    if (osLockMachine(0, &lock) != OS_LOCK_HELD) {
        fprintf(stderr, "forge: no lock\n");
        return 2;
    }
    SECURITY_ATTRIBUTES sa = { sizeof sa, NULL, TRUE };
    HANDLE h = NULL;
    if (strcmp(kind, "mapping") == 0) {
        static const char kMark[] = "vornel machine lock hand-over";
        h = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, sizeof kMark, NULL);
        void *view = h ? MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, sizeof kMark) : NULL;
        if (view) {
            memcpy(view, kMark, sizeof kMark);
            UnmapViewOfFile(view);
        }
    } else {
        std::wstring path;
        if (osMachineLockFile(path))
            h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            &sa, OPEN_EXISTING, 0, NULL);
        if (h == INVALID_HANDLE_VALUE)
            h = NULL;
    }
    if (!h) {
        fprintf(stderr, "forge: nothing to forge with (%lu)\n", GetLastError());
        return 2;
    }
    char text[32];
    snprintf(text, sizeof text, "%llx", (unsigned long long)(ULONG_PTR)h);
    SetEnvironmentVariableA(kHandOver, text);
    uint32_t code = 0;
    if (osRunProgram(argv[0], argv, argc, &code) != 0)
        return 2;
    osUnlockMachine(lock);
    return (int)code;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "hold-and-die") == 0)
        return holdAndDie();
    if (argc == 2 && strcmp(argv[1], "child") == 0)
        return child();
    if (argc >= 4 && strcmp(argv[1], "forge") == 0)
        return forge(argv[2], argc - 3, argv + 3);
    fprintf(stderr, "usage: lock_handover hold-and-die | child | forge mapping|attributes PROGRAM ARGS...\n");
    return 2;
}
