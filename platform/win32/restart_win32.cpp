#include "restart.h"

#include <windows.h>

// USER32 and ADVAPI32 cost every program that imports them a slower
// start, and only the offer needs them: they are loaded here, when the
// offer is made.
typedef int(WINAPI *MessageBoxFn)(HWND, LPCSTR, LPCSTR, UINT);
typedef BOOL(WINAPI *ExitWindowsFn)(UINT, DWORD);

static HMODULE user32(void)
{
    static HMODULE module = NULL;
    if (!module)
        module = LoadLibraryW(L"user32.dll");
    return module;
}

static HMODULE advapi32(void)
{
    static HMODULE module = NULL;
    if (!module)
        module = LoadLibraryW(L"advapi32.dll");
    return module;
}

template <typename F> static F advapiCall(const char *name)
{
    HMODULE m = advapi32();
    return m ? reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(GetProcAddress(m, name))) : nullptr;
}

static int winAsk(const char *text, const char *caption)
{
    HMODULE m = user32();
    MessageBoxFn box = m ? (MessageBoxFn)(void (*)(void))GetProcAddress(m, "MessageBoxA") : NULL;
    if (!box)
        return RESTART_ANSWER_NO_USER32;
    return box(NULL, text, caption, MB_YESNO | MB_ICONQUESTION);
}

static RestartPrivilege winEnableShutdownPrivilege(void)
{
    auto openToken = advapiCall<decltype(&OpenProcessToken)>("OpenProcessToken");
    auto lookUp = advapiCall<decltype(&LookupPrivilegeValueA)>("LookupPrivilegeValueA");
    auto adjust = advapiCall<decltype(&AdjustTokenPrivileges)>("AdjustTokenPrivileges");
    HANDLE token;
    if (!openToken || !openToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return RESTART_PRIVILEGE_NO_TOKEN;
    if (!lookUp || !adjust) {
        CloseHandle(token);
        return RESTART_PRIVILEGE_FAILED;
    }

    TOKEN_PRIVILEGES tp;
    ZeroMemory(&tp, sizeof tp);
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // A failed lookup leaves a zero LUID, which the adjustment then refuses.
    lookUp(NULL, "SeShutdownPrivilege", &tp.Privileges[0].Luid);
    // AdjustTokenPrivileges succeeds even when it assigned nothing
    // (ERROR_NOT_ALL_ASSIGNED): only the last error tells.
    adjust(token, FALSE, &tp, 0, NULL, NULL);
    DWORD error = GetLastError();
    CloseHandle(token);
    return error == 0 ? RESTART_PRIVILEGE_ENABLED : RESTART_PRIVILEGE_FAILED;
}

static int winExitWindows(uint32_t flags, uint32_t reason)
{
    HMODULE m = user32();
    ExitWindowsFn exitWindows = m ? (ExitWindowsFn)(void (*)(void))GetProcAddress(m, "ExitWindowsEx") : NULL;
    return exitWindows && exitWindows((UINT)flags, (DWORD)reason) ? 1 : 0;
}

static const RestartOps kWin32Restart = {winAsk, winEnableShutdownPrivilege, winExitWindows};

const RestartOps *platformRestart(void)
{
    return &kWin32Restart;
}
