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
