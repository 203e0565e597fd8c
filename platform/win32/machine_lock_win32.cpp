// The machine lock of the Windows build: a named mutex in the Global
// namespace that only Administrators and SYSTEM may open. A holder hands
// the lock to the programs it starts through an inherited, unnamed file
// mapping that carries a mark: only a process that inherited it from the
// holder can show it.
#include "machine_lock.h"

#include <windows.h>
#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

const wchar_t kMutexName[] = L"Global\\VornelMachineLock";
const char kHandOver[] = "VORNEL_MACHINE_LOCK_HANDOVER";
const char kMark[] = "vornel machine lock hand-over";

struct WinLock {
    HANDLE mutex;
    BOOL owned;   // this process waited it out (not handed down)
    HANDLE proof; // the mapping handed to children, or NULL
};

HANDLE openMutex(void)
{
    HANDLE mutex = NULL;
    SECURITY_ATTRIBUTES sa;
    PSECURITY_DESCRIPTOR sd = NULL;
    // Protected: full access for SYSTEM and the Administrators group only.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_REVISION_1,
                                                              &sd, NULL))
        return NULL;
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = sd;
    sa.bInheritHandle = FALSE;
    mutex = CreateMutexW(&sa, FALSE, kMutexName);
    if (!mutex && GetLastError() == ERROR_ACCESS_DENIED)
        mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kMutexName);
    LocalFree(sd);
    return mutex;
}

// The holder's mark, when this process inherited it.
BOOL handedDown(void)
{
    BOOL found = FALSE;
    char text[32];
    DWORD n = GetEnvironmentVariableA(kHandOver, text, sizeof text);
    if (n == 0 || n >= sizeof text)
        return FALSE;
    char *end = NULL;
    unsigned long long value = _strtoui64(text, &end, 16);
    if (*end || value == 0)
        return FALSE;
    HANDLE h = (HANDLE)(ULONG_PTR)value;
    // Anything but a mapping of ours fails here or at the compare.
    const void *view = MapViewOfFile(h, FILE_MAP_READ, 0, 0, sizeof kMark);
    if (view) {
        found = memcmp(view, kMark, sizeof kMark) == 0;
        UnmapViewOfFile(view);
    }
    return found;
}

HANDLE makeProof(void)
{
    SECURITY_ATTRIBUTES sa = { sizeof sa, NULL, TRUE };
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, sizeof kMark, NULL);
    if (!h)
        return NULL;
    void *view = MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, sizeof kMark);
    char text[32];
    snprintf(text, sizeof text, "%llx", (unsigned long long)(ULONG_PTR)h);
    if (!view || (memcpy(view, kMark, sizeof kMark), !SetEnvironmentVariableA(kHandOver, text))) {
        if (view)
            UnmapViewOfFile(view);
        CloseHandle(h);
        return NULL;
    }
    UnmapViewOfFile(view);
    return h;
}

} // namespace

uint32_t osMachineLockWaitMs(void)
{
    char text[16];
    DWORD n = GetEnvironmentVariableA("VORNEL_MACHINE_LOCK_WAIT_MS", text, sizeof text);
    char *end = NULL;
    unsigned long ms = (n > 0 && n < sizeof text) ? strtoul(text, &end, 10) : 0;
    return (n > 0 && n < sizeof text && !*end && ms <= 600000ul) ? (uint32_t)ms : 30000u;
}

int osLockMachine(int forChildren, OsHandle *lock)
{
    int result = OS_LOCK_FAILED;
    WinLock *l = NULL;
    *lock = OS_INVALID_HANDLE;
    HANDLE mutex = openMutex();
    if (!mutex)
        return OS_LOCK_FAILED;
    BOOL owned = FALSE;
    if (handedDown()) {
        // The holder may have died since: then the lock is ours to take.
        DWORD w = WaitForSingleObject(mutex, 0);
        owned = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
        result = (owned || w == WAIT_TIMEOUT) ? OS_LOCK_HELD : OS_LOCK_FAILED;
        forChildren = 0;
    } else {
        DWORD w = WaitForSingleObject(mutex, osMachineLockWaitMs());
        owned = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
        result = owned ? OS_LOCK_HELD : (w == WAIT_TIMEOUT ? OS_LOCK_BUSY : OS_LOCK_FAILED);
    }
    HANDLE proof = NULL;
    if (result == OS_LOCK_HELD && forChildren && !(proof = makeProof()))
        result = OS_LOCK_FAILED;
    if (result == OS_LOCK_HELD)
        l = (WinLock *)malloc(sizeof *l);
    if (l) {
        l->mutex = mutex;
        l->owned = owned;
        l->proof = proof;
        *lock = l;
    } else {
        if (proof) {
            SetEnvironmentVariableA(kHandOver, NULL);
            CloseHandle(proof);
        }
        if (owned)
            ReleaseMutex(mutex);
        CloseHandle(mutex);
        if (result == OS_LOCK_HELD)
            result = OS_LOCK_FAILED;
    }
    return result;
}

int osLockFolderOf(const char *file, OsHandle *lock)
{
    int result = OS_LOCK_FAILED;
    *lock = OS_INVALID_HANDLE;
    // One name per folder, whatever spelling reached it: the folder's full
    // name in capitals, hashed (FNV-1a) to fit an object name.
    std::wstring wide(32768, L'\0'), full(32768, L'\0');
    if (!MultiByteToWideChar(CP_ACP, 0, file, -1, &wide[0], 32768))
        return OS_LOCK_FAILED;
    wchar_t *part = NULL;
    DWORD n = GetFullPathNameW(wide.c_str(), 32768, &full[0], &part);
    if (n == 0 || n >= 32768)
        return OS_LOCK_FAILED;
    if (part)
        *part = 0;
    CharUpperW(&full[0]);
    unsigned long long hash = 1469598103934665603ull;
    for (const wchar_t *p = full.c_str(); *p; p++) {
        hash ^= (unsigned long long)*p;
        hash *= 1099511628211ull;
    }
    wchar_t name[64];
    _snwprintf(name, 64, L"Local\\VornelFolderLock.%016llx", hash);
    name[63] = 0;
    HANDLE mutex = CreateMutexW(NULL, FALSE, name);
    if (!mutex)
        return OS_LOCK_FAILED;
    DWORD w = WaitForSingleObject(mutex, osMachineLockWaitMs());
    BOOL owned = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
    WinLock *l = owned ? (WinLock *)malloc(sizeof *l) : NULL;
    if (l) {
        l->mutex = mutex;
        l->owned = TRUE;
        l->proof = NULL;
        *lock = l;
        result = OS_LOCK_HELD;
    } else {
        if (owned)
            ReleaseMutex(mutex);
        CloseHandle(mutex);
        result = (w == WAIT_TIMEOUT) ? OS_LOCK_BUSY : OS_LOCK_FAILED;
    }
    return result;
}

void osUnlockMachine(OsHandle lock)
{
    if (lock == OS_INVALID_HANDLE)
        return;
    WinLock *l = (WinLock *)lock;
    if (l->proof) {
        SetEnvironmentVariableA(kHandOver, NULL);
        CloseHandle(l->proof);
    }
    if (l->owned)
        ReleaseMutex(l->mutex);
    CloseHandle(l->mutex);
    free(l);
}
