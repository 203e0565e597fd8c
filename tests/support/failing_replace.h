// Windows only: the replace's calls failing as the system documents, for
// osSetReplaceCalls (platform/win32/replace_calls.h).
#pragma once

#include <windows.h>

#include "win32/replace_calls.h"

namespace failing_replace {

// The error ReplaceFileW fails with, and how many MoveFileExW calls fail
// (ERROR_ACCESS_DENIED) before they go through again.
inline DWORD g_replaceError;
inline int g_moveFailures;

// 1175 and 1176 (with a backup name) leave both names, 1177 leaves the old
// file under the backup name.
inline BOOL WINAPI replace(LPCWSTR replaced, LPCWSTR, LPCWSTR backup, DWORD, LPVOID, LPVOID)
{
    if (g_replaceError == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 && backup)
        MoveFileExW(replaced, backup, 0);
    SetLastError(g_replaceError);
    return FALSE;
}

inline BOOL WINAPI move(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    if (g_moveFailures > 0) {
        g_moveFailures--;
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return MoveFileExW(from, to, flags);
}

inline const OsReplaceCalls kCalls = { replace, move };

// Fails the replaces of its lifetime so, then gives the system's calls back.
struct Failing {
    Failing(DWORD error, int moveFailures)
    {
        g_replaceError = error;
        g_moveFailures = moveFailures;
        osSetReplaceCalls(&kCalls);
    }
    ~Failing() { osSetReplaceCalls(nullptr); }
    Failing(const Failing &) = delete;
    Failing &operator=(const Failing &) = delete;
};

} // namespace failing_replace
