#include "os.h"

#include <windows.h>
#include <conio.h>

#include <string>

int osWaitKey(void)
{
    DWORD mode;
    // _getch() reads the console, not stdin; without a console it would fail
    // or, under some hosts, block on nothing. Only wait when one is there.
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
        return -1;
    return _getch();
}

// Quotes one argument the way the C runtime's argv parser undoes it.
static void appendQuoted(std::string &cmd, const char *arg)
{
    std::string a(arg);
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
        cmd += a;
        return;
    }
    cmd += '"';
    size_t backslashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            cmd.append(backslashes * 2 + 1, '\\');
        else
            cmd.append(backslashes, '\\');
        backslashes = 0;
        cmd += c;
    }
    cmd.append(backslashes * 2, '\\');
    cmd += '"';
}

int osRunProgram(const char *program, const char *const *argv, int argc, uint32_t *exitCode)
{
    int result = -1;
    char dir[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof dir, dir);
    if (n == 0 || n >= sizeof dir)
        return -1;

    std::string app(dir);
    if (app.back() != '\\')
        app += '\\';
    app += program;

    std::string cmd;
    for (int i = 0; i < argc; i++) {
        if (i)
            cmd += ' ';
        appendQuoted(cmd, argv[i]);
    }

    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    ZeroMemory(&pi, sizeof pi);
    if (CreateProcessA(app.c_str(), &cmd[0], NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
        DWORD code = 0;
        WaitForSingleObject(pi.hProcess, INFINITE);
        if (GetExitCodeProcess(pi.hProcess, &code)) {
            *exitCode = code;
            result = 0;
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return result;
}

int osReplaceFile(const char *tmp, const char *dest)
{
    return MoveFileExA(tmp, dest, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}
