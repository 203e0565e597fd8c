// The machine lock of the Windows build: a lock file opened exclusively in
// a folder only SYSTEM and Administrators may use, and, for copies of
// earlier releases, the named mutex Global\VornelMachineLock they take. A
// holder hands the lock to the programs it starts through the inherited
// handle of its lock file: only a process that inherited it can show it,
// and the file stays locked while any process holds that handle, whoever
// dies first.
#include "machine_lock.h"
#include "machine_lock_win32.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const wchar_t kMutexName[] = L"Global\\VornelMachineLock";
const char kHandOver[] = "VORNEL_MACHINE_LOCK_HANDOVER";

struct WinLock {
    HANDLE mutex;  // NULL: none trusted
    BOOL owned;    // this process waited the mutex out
    HANDLE second; // a folder lock's Local mutex, owned; or NULL
    HANDLE file;   // the lock file opened here, or NULL (handed down)
    BOOL forChildren;
};

long long nowMs() { return (long long)GetTickCount64(); }

// The security calls of the lock, taken from KERNELBASE, which has them on
// the systems the tools declare and under Wine: imported from ADVAPI32
// they would load it and two more DLLs at every start of every program
// (2-4 ms each under Wine). ADVAPI32 is loaded only for a call KERNELBASE
// lacks; a call found nowhere makes the lock fail.
struct SecurityCalls {
    decltype(&::OpenProcessToken) openProcessToken;
    decltype(&::GetTokenInformation) getTokenInformation;
    decltype(&::GetLengthSid) getLengthSid;
    decltype(&::CopySid) copySid;
    decltype(&::IsValidSid) isValidSid;
    decltype(&::IsWellKnownSid) isWellKnownSid;
    decltype(&::EqualSid) equalSid;
    decltype(&::CreateWellKnownSid) createWellKnownSid;
    decltype(&::GetAce) getAce;
    decltype(&::InitializeAcl) initializeAcl;
    decltype(&::AddAccessAllowedAceEx) addAccessAllowedAceEx;
    decltype(&::InitializeSecurityDescriptor) initializeSecurityDescriptor;
    decltype(&::SetSecurityDescriptorOwner) setSecurityDescriptorOwner;
    decltype(&::SetSecurityDescriptorDacl) setSecurityDescriptorDacl;
    decltype(&::SetSecurityDescriptorControl) setSecurityDescriptorControl;
    decltype(&::GetSecurityDescriptorOwner) getSecurityDescriptorOwner;
    decltype(&::GetSecurityDescriptorDacl) getSecurityDescriptorDacl;
    decltype(&::GetKernelObjectSecurity) getKernelObjectSecurity;
};

template <typename F> bool resolve(F &call, const char *name)
{
    static HMODULE base = GetModuleHandleW(L"kernelbase.dll");
    FARPROC p = base ? GetProcAddress(base, name) : NULL;
    if (!p) {
        static HMODULE advapi = LoadLibraryExW(L"advapi32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
        p = advapi ? GetProcAddress(advapi, name) : NULL;
    }
    call = reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(p));
    return call != nullptr;
}

// The calls, or NULL when one of them is not there.
const SecurityCalls *security()
{
    static SecurityCalls calls;
    static int state = 0; // 0 not tried, 1 found, -1 missing
    if (state == 0) {
        SecurityCalls &c = calls;
        bool all = resolve(c.openProcessToken, "OpenProcessToken") &&
                   resolve(c.getTokenInformation, "GetTokenInformation") &&
                   resolve(c.getLengthSid, "GetLengthSid") && resolve(c.copySid, "CopySid") &&
                   resolve(c.isValidSid, "IsValidSid") && resolve(c.isWellKnownSid, "IsWellKnownSid") &&
                   resolve(c.equalSid, "EqualSid") && resolve(c.createWellKnownSid, "CreateWellKnownSid") &&
                   resolve(c.getAce, "GetAce") && resolve(c.initializeAcl, "InitializeAcl") &&
                   resolve(c.addAccessAllowedAceEx, "AddAccessAllowedAceEx") &&
                   resolve(c.initializeSecurityDescriptor, "InitializeSecurityDescriptor") &&
                   resolve(c.setSecurityDescriptorOwner, "SetSecurityDescriptorOwner") &&
                   resolve(c.setSecurityDescriptorDacl, "SetSecurityDescriptorDacl") &&
                   resolve(c.setSecurityDescriptorControl, "SetSecurityDescriptorControl") &&
                   resolve(c.getSecurityDescriptorOwner, "GetSecurityDescriptorOwner") &&
                   resolve(c.getSecurityDescriptorDacl, "GetSecurityDescriptorDacl") &&
                   resolve(c.getKernelObjectSecurity, "GetKernelObjectSecurity");
        state = all ? 1 : -1;
    }
    return state == 1 ? &calls : NULL;
}

// Owner Administrators, a protected DACL that lets SYSTEM and
// Administrators do everything (`rights`, each entry with `inheritance`)
// and no one else anything: the folder's "O:BAD:P(A;OICI;FA;;;SY)
// (A;OICI;FA;;;BA)" and the mutex's "O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)".
class Descriptor {
public:
    Descriptor(DWORD rights, BYTE inheritance)
    {
        const SecurityCalls *c = security();
        DWORD systemSize = sizeof system_, adminsSize = sizeof admins_;
        ok_ = c && c->createWellKnownSid(WinLocalSystemSid, NULL, system_, &systemSize) &&
              c->createWellKnownSid(WinBuiltinAdministratorsSid, NULL, admins_, &adminsSize) &&
              c->initializeAcl(acl(), sizeof acl_, ACL_REVISION) &&
              c->addAccessAllowedAceEx(acl(), ACL_REVISION, inheritance, rights, system_) &&
              c->addAccessAllowedAceEx(acl(), ACL_REVISION, inheritance, rights, admins_) &&
              c->initializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
              c->setSecurityDescriptorOwner(&sd_, admins_, FALSE) &&
              c->setSecurityDescriptorDacl(&sd_, TRUE, acl(), FALSE) &&
              c->setSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    PSECURITY_DESCRIPTOR get() { return ok_ ? &sd_ : NULL; }

private:
    PACL acl() { return reinterpret_cast<PACL>(acl_); }
    bool ok_ = false;
    SECURITY_DESCRIPTOR sd_;
    alignas(DWORD) BYTE system_[SECURITY_MAX_SID_SIZE];
    alignas(DWORD) BYTE admins_[SECURITY_MAX_SID_SIZE];
    // The header and two entries of at most the largest SID each.
    alignas(DWORD) BYTE acl_[sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
};

const DWORD kFolderRights = FILE_ALL_ACCESS;
const BYTE kFolderInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// The owner and (with `withDacl`) the DACL of the object behind h, in
// `sd`; *dacl is NULL when the object has none.
bool objectSecurity(HANDLE h, bool withDacl, std::vector<BYTE> &sd, PSID *owner, PACL *dacl)
{
    const SecurityCalls *c = security();
    SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | (withDacl ? DACL_SECURITY_INFORMATION : 0);
    DWORD need = 0;
    if (!c || c->getKernelObjectSecurity(h, what, NULL, 0, &need) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
        need == 0)
        return false;
    sd.assign(need, 0);
    BOOL defaulted = FALSE, present = FALSE;
    *owner = NULL;
    if (!c->getKernelObjectSecurity(h, what, sd.data(), need, &need) ||
        !c->getSecurityDescriptorOwner(sd.data(), owner, &defaulted))
        return false;
    if (!dacl)
        return true;
    *dacl = NULL;
    if (!c->getSecurityDescriptorDacl(sd.data(), &present, dacl, &defaulted))
        return false;
    if (!present)
        *dacl = NULL;
    return true;
}

// The SID of this process's user, or NULL; LocalFree it.
PSID ownUser(void)
{
    const SecurityCalls *c = security();
    HANDLE token = NULL;
    if (!c || !c->openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return NULL;
    union {
        TOKEN_USER user;
        char bytes[256];
    } info;
    DWORD n = 0;
    PSID copy = NULL;
    if (c->getTokenInformation(token, TokenUser, &info, sizeof info, &n)) {
        DWORD size = c->getLengthSid(info.user.User.Sid);
        copy = LocalAlloc(LMEM_FIXED, size);
        if (copy && !c->copySid(size, copy, info.user.User.Sid)) {
            LocalFree(copy);
            copy = NULL;
        }
    }
    CloseHandle(token);
    return copy;
}

// SYSTEM, Administrators, or (for what this process made itself, where the
// system names the user as owner) the user this process runs as.
bool trustedSid(PSID sid, PSID self)
{
    const SecurityCalls *c = security();
    return c && sid && c->isValidSid(sid) &&
           (c->isWellKnownSid(sid, WinLocalSystemSid) || c->isWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
            (self && c->equalSid(sid, self)));
}

// The lock file's folder is ours when it is a real folder (no link to
// somewhere else), owned by a trusted account, and lets no one else in.
bool trustedFolder(const std::wstring &folder)
{
    HANDLE h = CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool trusted = false;
    // Not GetFileInformationByHandle: its volume serial number costs Wine
    // a round trip to its mount manager, 1-1.5 ms.
    FILE_BASIC_INFO info;
    PSID owner = NULL;
    PACL dacl = NULL;
    std::vector<BYTE> sd;
    PSID self = ownUser();
    const SecurityCalls *c = security();
    if (c && GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info) &&
        (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        objectSecurity(h, true, sd, &owner, &dacl) && trustedSid(owner, self) && dacl) {
        trusted = true;
        for (DWORD i = 0; i < dacl->AceCount && trusted; i++) {
            ACE_HEADER *ace = NULL;
            if (!c->getAce(dacl, i, (void **)&ace))
                trusted = false;
            else if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE)
                trusted = trustedSid((PSID)&((ACCESS_ALLOWED_ACE *)ace)->SidStart, self);
            else if (ace->AceType != ACCESS_DENIED_ACE_TYPE)
                trusted = false;
        }
    }
    if (self)
        LocalFree(self);
    CloseHandle(h);
    return trusted;
}

// %ProgramData%\VornelLock, made with its protected ACL when it is not
// there (not the tools' own %ProgramData%\Vornel: others may use that).
bool lockFolder(std::wstring &folder)
{
    wchar_t base[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"ProgramData", base, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        // Every system since Vista sets it; without it, the system drive's.
        n = GetSystemWindowsDirectoryW(base, MAX_PATH);
        if (n < 2 || n >= MAX_PATH)
            return false;
        wcscpy(base + 2, L"\\ProgramData");
    }
    folder = std::wstring(base) + L"\\VornelLock";
    Descriptor d(kFolderRights, kFolderInheritance);
    if (!d.get())
        return false;
    SECURITY_ATTRIBUTES sa = { sizeof sa, d.get(), FALSE };
    if (!CreateDirectoryW(folder.c_str(), &sa) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    return trustedFolder(folder);
}

// The mutex of earlier releases, when nobody but a trusted account made it.
// It is made with its owner named: a mutex of that name whose owner is
// anyone else was made by a stranger and is not waited on.
HANDLE openMutex(void)
{
    Descriptor d(GENERIC_ALL, 0);
    if (!d.get())
        return NULL;
    SECURITY_ATTRIBUTES sa = { sizeof sa, d.get(), FALSE };
    HANDLE mutex = CreateMutexW(&sa, FALSE, kMutexName);
    if (!mutex && GetLastError() == ERROR_ACCESS_DENIED)
        mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL, FALSE, kMutexName);
    if (!mutex)
        return NULL;
    PSID owner = NULL;
    std::vector<BYTE> sd;
    bool trusted = objectSecurity(mutex, false, sd, &owner, NULL) && trustedSid(owner, NULL);
    if (!trusted) {
        CloseHandle(mutex);
        mutex = NULL;
    }
    return mutex;
}

// The name the system gives the file behind h (its volume's drive or
// mount point, the folders, its own name), or "" when none. The lock
// file's name is at most MAX_PATH and \VornelLock\machine.lock long.
std::wstring finalName(HANDLE h)
{
    wchar_t name[2 * MAX_PATH];
    DWORD n = GetFinalPathNameByHandleW(h, name, 2 * MAX_PATH, FILE_NAME_NORMALIZED);
    return n > 0 && n < 2 * MAX_PATH ? std::wstring(name, n) : std::wstring();
}

// Two handles of one file: the same final name, so the same volume and the
// same place on it. Not GetFileInformationByHandle's volume serial number
// and file index: under Wine each of those calls asks the mount manager,
// a round trip to another process (0.13-0.65 ms), where a name is 0.01-0.05.
bool sameFile(HANDLE a, HANDLE b)
{
    std::wstring x = finalName(a), y = finalName(b);
    return !x.empty() && _wcsicmp(x.c_str(), y.c_str()) == 0;
}

// The lock file's handle this process inherited from its holder: a handle
// of that very file that may read it (the holder opened it sharing
// nothing, so no other handle that reads it can exist), while the file is
// held exclusively.
bool handedDown(const std::wstring &path)
{
    char text[32];
    DWORD n = GetEnvironmentVariableA(kHandOver, text, sizeof text);
    if (n == 0 || n >= sizeof text)
        return false;
    char *end = NULL;
    unsigned long long value = _strtoui64(text, &end, 16);
    if (*end || value == 0)
        return false;
    HANDLE h = (HANDLE)(ULONG_PTR)value;
    if (GetFileType(h) != FILE_TYPE_DISK)
        return false;
    HANDLE named = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               NULL, OPEN_EXISTING, 0, NULL);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    bool same = sameFile(h, named);
    CloseHandle(named);
    if (!same)
        return false;
    char byte;
    DWORD got = 0;
    OVERLAPPED at;
    ZeroMemory(&at, sizeof at);
    if (!ReadFile(h, &byte, 1, &got, &at) || got != 1)
        return false;
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, 0, NULL);
    if (reader != INVALID_HANDLE_VALUE) {
        CloseHandle(reader);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// Opens the lock file sharing nothing, trying until the deadline while
// another holds it: OS_LOCK_HELD with *file set, or _BUSY or _FAILED.
int openLockFile(const std::wstring &path, int inheritable, long long deadline, HANDLE *file)
{
    *file = NULL;
    Descriptor d(kFolderRights, kFolderInheritance);
    SECURITY_ATTRIBUTES sa = { sizeof sa, d.get(), inheritable ? TRUE : FALSE };
    for (;;) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &sa, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, NULL);
        if (h != INVALID_HANDLE_VALUE) {
            // A byte to read: a child proves with it that its handle may read.
            DWORD put = 0;
            OVERLAPPED at;
            ZeroMemory(&at, sizeof at);
            if (!WriteFile(h, "L", 1, &put, &at) || put != 1) {
                CloseHandle(h);
                return OS_LOCK_FAILED;
            }
            *file = h;
            return OS_LOCK_HELD;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION)
            return OS_LOCK_FAILED;
        if (nowMs() >= deadline)
            return OS_LOCK_BUSY;
        Sleep(20);
    }
}

} // namespace

bool osMachineLockFile(std::wstring &path)
{
    std::wstring folder;
    if (!lockFolder(folder))
        return false;
    path = folder + L"\\machine.lock";
    return true;
}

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
    *lock = OS_INVALID_HANDLE;
    std::wstring path;
    if (!osMachineLockFile(path))
        return OS_LOCK_FAILED;
    long long deadline = nowMs() + osMachineLockWaitMs();
    HANDLE mutex = openMutex();
    BOOL owned = FALSE;
    HANDLE file = NULL;
    int result = OS_LOCK_FAILED;
    if (handedDown(path)) {
        // The holder may have died since: its mutex is then ours to take.
        if (mutex) {
            DWORD w = WaitForSingleObject(mutex, 0);
            owned = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
        }
        result = OS_LOCK_HELD;
        forChildren = 0;
    } else {
        result = OS_LOCK_HELD;
        if (mutex) {
            DWORD w = WaitForSingleObject(mutex, osMachineLockWaitMs());
            owned = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
            result = owned ? OS_LOCK_HELD : (w == WAIT_TIMEOUT ? OS_LOCK_BUSY : OS_LOCK_FAILED);
        }
        if (result == OS_LOCK_HELD)
            result = openLockFile(path, forChildren, deadline, &file);
        char text[32];
        snprintf(text, sizeof text, "%llx", (unsigned long long)(ULONG_PTR)file);
        if (result == OS_LOCK_HELD && forChildren && !SetEnvironmentVariableA(kHandOver, text))
            result = OS_LOCK_FAILED;
    }
    WinLock *l = result == OS_LOCK_HELD ? (WinLock *)malloc(sizeof *l) : NULL;
    if (l) {
        l->mutex = mutex;
        l->owned = owned;
        l->second = NULL;
        l->file = file;
        l->forChildren = forChildren;
        *lock = l;
        return OS_LOCK_HELD;
    }
    if (forChildren && file)
        SetEnvironmentVariableA(kHandOver, NULL);
    if (file)
        CloseHandle(file);
    if (owned)
        ReleaseMutex(mutex);
    if (mutex)
        CloseHandle(mutex);
    return result == OS_LOCK_HELD ? OS_LOCK_FAILED : result;
}

std::wstring osFolderLockName(const char *file, const wchar_t *space)
{
    // One name per folder, whatever spelling reached it: the folder's full
    // name in capitals (the case mapping USER32's CharUpperW makes, so that
    // earlier releases meet the same name), hashed (FNV-1a) to fit an
    // object name.
    std::wstring wide(32768, L'\0'), full(32768, L'\0');
    if (!MultiByteToWideChar(CP_ACP, 0, file, -1, &wide[0], 32768))
        return std::wstring();
    wchar_t *part = NULL;
    DWORD n = GetFullPathNameW(wide.c_str(), 32768, &full[0], &part);
    if (n == 0 || n >= 32768)
        return std::wstring();
    if (part)
        *part = 0;
    int length = (int)wcslen(full.c_str());
    if (length > 0 && LCMapStringEx(LOCALE_NAME_USER_DEFAULT, LCMAP_UPPERCASE, full.c_str(), length, &full[0],
                                    length, NULL, NULL, 0) != length)
        return std::wstring();
    unsigned long long hash = 1469598103934665603ull;
    for (int i = 0; i < length; i++) {
        hash ^= (unsigned long long)full[(size_t)i];
        hash *= 1099511628211ull;
    }
    wchar_t name[64];
    _snwprintf(name, 64, L"%ls\\VornelFolderLock.%016llx", space, hash);
    name[63] = 0;
    return name;
}

// OS_LOCK_HELD once `mutex` is ours, or _BUSY at the deadline, _FAILED.
static int waitUntil(HANDLE mutex, long long deadline)
{
    long long left = deadline - nowMs();
    DWORD w = WaitForSingleObject(mutex, left > 0 ? (DWORD)left : 0);
    if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED)
        return OS_LOCK_HELD;
    return w == WAIT_TIMEOUT ? OS_LOCK_BUSY : OS_LOCK_FAILED;
}

int osLockFolderOf(const char *file, OsHandle *lock)
{
    *lock = OS_INVALID_HANDLE;
    // Global: runs of every session exclude each other. Local as well, as
    // earlier releases took it.
    std::wstring global = osFolderLockName(file, L"Global"), local = osFolderLockName(file, L"Local");
    if (global.empty() || local.empty())
        return OS_LOCK_FAILED;
    long long deadline = nowMs() + osMachineLockWaitMs();
    HANDLE first = CreateMutexW(NULL, FALSE, global.c_str());
    if (!first && GetLastError() == ERROR_ACCESS_DENIED)
        first = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, global.c_str());
    HANDLE second = first ? CreateMutexW(NULL, FALSE, local.c_str()) : NULL;
    int result = second ? waitUntil(first, deadline) : OS_LOCK_FAILED;
    if (result == OS_LOCK_HELD) {
        result = waitUntil(second, deadline);
        if (result != OS_LOCK_HELD)
            ReleaseMutex(first);
    }
    WinLock *l = result == OS_LOCK_HELD ? (WinLock *)malloc(sizeof *l) : NULL;
    if (l) {
        l->mutex = first;
        l->owned = TRUE;
        l->second = second;
        l->file = NULL;
        l->forChildren = FALSE;
        *lock = l;
        return OS_LOCK_HELD;
    }
    if (result == OS_LOCK_HELD) {
        ReleaseMutex(second);
        ReleaseMutex(first);
        result = OS_LOCK_FAILED;
    }
    if (second)
        CloseHandle(second);
    if (first)
        CloseHandle(first);
    return result;
}

void osUnlockMachine(OsHandle lock)
{
    if (lock == OS_INVALID_HANDLE)
        return;
    WinLock *l = (WinLock *)lock;
    if (l->forChildren)
        SetEnvironmentVariableA(kHandOver, NULL);
    if (l->file)
        CloseHandle(l->file);
    if (l->second) {
        ReleaseMutex(l->second);
        CloseHandle(l->second);
    }
    if (l->owned)
        ReleaseMutex(l->mutex);
    if (l->mutex)
        CloseHandle(l->mutex);
    free(l);
}
