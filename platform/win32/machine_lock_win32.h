// What the Windows machine lock is made of, for the tests that check it.
#pragma once

#include <string>

// The lock file's full name, its folder made (with its protected ACL) when
// missing; false when the folder is not one only trusted accounts use.
bool osMachineLockFile(std::wstring &path);

// The name of the mutex of the folder that holds `file` in the object
// namespace `space` (L"Global", L"Local"); empty on failure.
std::wstring osFolderLockName(const char *file, const wchar_t *space);
