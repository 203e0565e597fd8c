/*
 * Wraps named semaphores, mutexes and events, with the access lists and owners that decide who may
 * use them. Mutexes, marks and flags get a descriptor built from the texts below; semaphores get
 * the system default, and a list can be widened by reading it, merging in a grant and writing it
 * back. Marks and flags are both manual-reset events. Some outcomes are told apart by the thread's
 * last error, so it must be read before another call changes it.
 */
#include "smbus_os_win32.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

// A security descriptor from its text form, for CreateMutex and CreateEvent.
class Security {
public:
    // A failed conversion leaves the descriptor NULL and get() then returns NULL, so callers can
    // stop instead of creating an object with default security.
    explicit Security(const char *sddl)
    {
        attributes_.nLength = sizeof attributes_;
        attributes_.bInheritHandle = FALSE;
        attributes_.lpSecurityDescriptor = NULL;
        ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                             &attributes_.lpSecurityDescriptor, NULL);
    }
    ~Security()
    {
        if (attributes_.lpSecurityDescriptor)
            LocalFree(attributes_.lpSecurityDescriptor);
    }
    // A copy would free the same descriptor twice.
    Security(const Security &) = delete;
    Security &operator=(const Security &) = delete;
    // NULL when the text could not be converted.
    SECURITY_ATTRIBUTES *get() { return attributes_.lpSecurityDescriptor ? &attributes_ : NULL; }

private:
    SECURITY_ATTRIBUTES attributes_;
};

// Starting and stopping a driver needs an administrator: only those may
// hold the lock around it. Marks: Everyone may wait and read the owner, no
// one may signal; flags: administrators may set them. The owner says who
// made the object: a process that cannot name Administrators as owner (no
// administrator) makes its marks with its own, and nobody trusts them.
static const char MutexSddl[] = "O:BAD:(A;;0x001F0001;;;BA)(A;;0x001F0001;;;SY)";
// 0x00120000 is SYNCHRONIZE (0x00100000) plus READ_CONTROL (0x00020000), the same pair as
// MarkAccess.
static const char MarkSddl[] = "O:BAD:(A;;0x001F0003;;;BA)(A;;0x001F0003;;;SY)(A;;0x00120000;;;WD)";
// Without an O: part the system takes the owner from the creator's token.
static const char OwnMarkSddl[] = "D:(A;;0x001F0003;;;BA)(A;;0x001F0003;;;SY)(A;;0x00120000;;;WD)";
static const DWORD MarkAccess = SYNCHRONIZE | READ_CONTROL;

static OsHandle syncOpenSemaphore(const char *name, uint32_t access)
{
    return OpenSemaphoreA(access, FALSE, name);
}

static OsHandle syncCreateSemaphore(const char *name, int32_t initial, int32_t maximum,
                                     uint32_t access)
{
    // If the name exists, that semaphore is opened and initial and maximum are ignored.
    return CreateSemaphoreExA(NULL, initial, maximum, name, 0, access);
}

static int syncRelease(OsHandle sem, int32_t count, int32_t *previous)
{
    LONG prev = 0;
    // Adding past the maximum fails and changes nothing: at 1 of 1, releasing 1 returns 0.
    BOOL ok = ReleaseSemaphore(sem, count, &prev);
    if (previous)
        *previous = prev;
    return ok ? 1 : 0;
}

static uint32_t syncWait(OsHandle h, uint32_t ms)
{
    return WaitForSingleObject(h, ms);
}

static OsHandle syncCreateMutex(const char *name, uint32_t access)
{
    Security security(MutexSddl);
    SECURITY_ATTRIBUTES *sa = security.get();
    if (!sa)
        return NULL;
    // An existing mutex is opened and keeps its own security. READ_CONTROL is added because
    // reading the owner needs it; flags 0 means the caller does not own the mutex until a wait
    // succeeds.
    return CreateMutexExA(sa, name, 0, access | READ_CONTROL);
}

static int syncReleaseMutex(OsHandle m)
{
    return ReleaseMutex(m) ? 1 : 0;
}

static int syncAllocateWorldSid(void **sid)
{
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID s = NULL;
    BOOL ok = AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &s);
    *sid = s;
    return ok ? 1 : 0;
}

static int syncIsValidSid(void *sid)
{
    return IsValidSid(sid) ? 1 : 0;
}

static void syncFreeSid(void *sid)
{
    if (sid)
        FreeSid(sid);
}

static uint32_t syncGetDacl(OsHandle object, SmbDaclInfo *info)
{
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR sd = NULL;
    DWORD rc = GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL,
                               &dacl, NULL, &sd);
    // dacl points into the descriptor, so it must not be freed on its own or used once the
    // descriptor is freed. No DACL gives aceCount 0 and valid 0; an empty one gives 0 and 1.
    info->dacl = dacl;
    info->descriptor = sd;
    info->aceCount = dacl ? dacl->AceCount : 0;
    info->valid = dacl && IsValidAcl(dacl) ? 1 : 0;
    return rc;
}

static uint32_t syncGrantInAcl(void *sid, uint32_t rights, void *oldAcl, void **newAcl)
{
    EXPLICIT_ACCESSA ea;
    ZeroMemory(&ea, sizeof ea);
    ea.grfAccessPermissions = rights;
    ea.grfAccessMode = GRANT_ACCESS;
    ea.grfInheritance = NO_INHERITANCE;
    ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID this field carries the SID pointer itself, not a name.
    ea.Trustee.ptstrName = static_cast<LPSTR>(sid);
    PACL acl = NULL;
    DWORD rc = SetEntriesInAclA(1, &ea, static_cast<PACL>(oldAcl), &acl);
    *newAcl = acl;
    return rc;
}

static int syncIsValidAcl(void *acl)
{
    return IsValidAcl(static_cast<PACL>(acl)) ? 1 : 0;
}

static uint32_t syncSetDacl(OsHandle object, void *acl)
{
    // Replaces the whole list, so grants to be kept must already be merged into acl.
    return SetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL,
                           static_cast<PACL>(acl), NULL);
}

static void syncFreeLocal(void *p)
{
    if (p)
        LocalFree(p);
}

static HANDLE createEvent(const char *name, DWORD access)
{
    HANDLE h = NULL;
    const char *forms[] = { MarkSddl, OwnMarkSddl };
    for (const char *sddl : forms) {
        Security security(sddl);
        SECURITY_ATTRIBUTES *sa = security.get();
        h = sa ? CreateEventExA(sa, name, CREATE_EVENT_MANUAL_RESET, access) : NULL;
        // Only a refused owner leads on to the second text; after other failures the loop ends
        // with that error still set.
        if (h || GetLastError() != ERROR_INVALID_OWNER)
            break;
    }
    return h;
}

static OsHandle syncCreateMark(const char *name)
{
    HANDLE h = createEvent(name, MarkAccess);
    // Creation also succeeds on an existing event; closing that handle avoids prolonging the life
    // of someone else's mark.
    if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        h = NULL;
    }
    return h;
}

static OsHandle syncOpenMark(const char *name)
{
    return OpenEventA(MarkAccess, FALSE, name);
}

static int syncTrustedOwner(OsHandle h)
{
    PSID owner = NULL;
    PSECURITY_DESCRIPTOR sd = NULL;
    // Needs READ_CONTROL on the handle; without it the query fails and the answer is 0.
    DWORD rc = GetSecurityInfo(h, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, NULL, NULL,
                               NULL, &sd);
    int trusted = rc == ERROR_SUCCESS && owner && IsValidSid(owner) &&
                  (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                   IsWellKnownSid(owner, WinLocalSystemSid));
    if (sd)
        LocalFree(sd);
    return trusted;
}

static OsHandle syncOpenFlag(const char *name)
{
    // An existing flag grants Everyone only MarkAccess, so asking for EVENT_MODIFY_STATE is
    // refused to others. The handle they get below cannot be used with syncSetFlag.
    HANDLE h = createEvent(name, MarkAccess | EVENT_MODIFY_STATE);
    // Not an administrator: it may still read the flag.
    if (!h && GetLastError() == ERROR_ACCESS_DENIED)
        h = OpenEventA(MarkAccess, FALSE, name);
    return h;
}

static int syncSetFlag(OsHandle h, int on)
{
    return (on ? SetEvent(h) : ResetEvent(h)) ? 1 : 0;
}

static int syncFlagIsSet(OsHandle h)
{
    // A zero timeout only polls, and a manual-reset event stays set after the wait.
    return WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

static void syncCloseObject(OsHandle h)
{
    if (h)
        CloseHandle(h);
}

const SmbSyncOps smbWin32Sync = {
    syncOpenSemaphore, syncCreateSemaphore, syncRelease,   syncWait,     syncCreateMutex,
    syncReleaseMutex,  syncAllocateWorldSid, syncIsValidSid, syncFreeSid, syncGetDacl,
    syncGrantInAcl,    syncIsValidAcl,      syncSetDacl,    syncFreeLocal, syncCreateMark,
    syncOpenMark,      syncCloseObject,     syncTrustedOwner, syncOpenFlag, syncSetFlag,
    syncFlagIsSet,
};
