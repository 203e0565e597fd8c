#include "smbus_os_win32.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

// A security descriptor from its text form, for CreateMutex and CreateEvent.
class Security {
public:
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
    Security(const Security &) = delete;
    Security &operator=(const Security &) = delete;
    // NULL when the text could not be converted.
    SECURITY_ATTRIBUTES *get() { return attributes_.lpSecurityDescriptor ? &attributes_ : NULL; }

private:
    SECURITY_ATTRIBUTES attributes_;
};

// Starting and stopping a driver needs an administrator: only those may
// hold the lock around it. Marks: Everyone may wait, no one may signal.
static const char MutexSddl[] = "D:(A;;0x001F0001;;;BA)(A;;0x001F0001;;;SY)";
static const char MarkSddl[] = "D:(A;;0x00100000;;;WD)";

static OsHandle syncOpenSemaphore(const char *name, uint32_t access)
{
    return OpenSemaphoreA(access, FALSE, name);
}

static OsHandle syncCreateSemaphore(const char *name, int32_t initial, int32_t maximum,
                                     uint32_t access)
{
    return CreateSemaphoreExA(NULL, initial, maximum, name, 0, access);
}

static int syncRelease(OsHandle sem, int32_t count, int32_t *previous)
{
    LONG prev = 0;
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
    return CreateMutexExA(sa, name, 0, access);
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
    return SetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL,
                           static_cast<PACL>(acl), NULL);
}

static void syncFreeLocal(void *p)
{
    if (p)
        LocalFree(p);
}

static OsHandle syncCreateMark(const char *name)
{
    Security security(MarkSddl);
    SECURITY_ATTRIBUTES *sa = security.get();
    HANDLE h = sa ? CreateEventA(sa, TRUE, FALSE, name) : NULL;
    if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        h = NULL;
    }
    return h;
}

static OsHandle syncOpenMark(const char *name)
{
    return OpenEventA(SYNCHRONIZE, FALSE, name);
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
    syncOpenMark,      syncCloseObject,
};
