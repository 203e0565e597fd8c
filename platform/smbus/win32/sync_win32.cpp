#include "smbus_os_win32.h"

#include <windows.h>
#include <aclapi.h>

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
    return CreateMutexExA(NULL, name, 0, access);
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

const SmbSyncOps smbWin32Sync = {
    syncOpenSemaphore, syncCreateSemaphore, syncRelease,   syncWait,     syncCreateMutex,
    syncReleaseMutex,  syncAllocateWorldSid, syncIsValidSid, syncFreeSid, syncGetDacl,
    syncGrantInAcl,    syncIsValidAcl,      syncSetDacl,    syncFreeLocal,
};
