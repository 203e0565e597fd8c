// The Win32 calls of the file replace, as a table a test can swap for one
// that fails the way the system documents.
#pragma once

#include <windows.h>

struct OsReplaceCalls {
    BOOL(WINAPI *replaceFileW)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID);
    BOOL(WINAPI *moveFileExW)(LPCWSTR, LPCWSTR, DWORD);
};

// NULL restores the system's calls.
void osSetReplaceCalls(const OsReplaceCalls *calls);
