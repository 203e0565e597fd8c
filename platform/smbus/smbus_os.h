// The SMBus library's seam to the operating system: one table of operations
// per channel (device I/O, service manager, registry, named objects and
// their security, SetupAPI, debug output, process facts). The Windows build
// ships the Win32 tables; tests may install tables of their own with
// smbSetOs. Every operation keeps the Win32 convention of its call: results
// as the API gives them, failures with the thread's last error set.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "../os_handle.h"

// Numbers the library needs without including the Windows headers.
enum {
    SMB_ERROR_SUCCESS = 0,
    SMB_ERROR_FILE_NOT_FOUND = 2,
    SMB_ERROR_INVALID_HANDLE = 6,
    SMB_ERROR_NOT_ENOUGH_MEMORY = 8,
    SMB_ERROR_INVALID_DATA = 13,
    SMB_ERROR_NOT_SUPPORTED = 50,
    SMB_ERROR_INVALID_PARAMETER = 87,
    SMB_ERROR_INSUFFICIENT_BUFFER = 122,
    SMB_ERROR_BUSY = 170,
    SMB_ERROR_FILENAME_EXCED_RANGE = 206,
    SMB_ERROR_NO_MORE_ITEMS = 259,
    SMB_ERROR_TOO_MANY_POSTS = 298,
    SMB_ERROR_SERVICE_ALREADY_RUNNING = 1056,
    SMB_ERROR_SERVICE_DOES_NOT_EXIST = 1060,
    SMB_ERROR_SERVICE_NOT_ACTIVE = 1062,
    SMB_ERROR_SERVICE_MARKED_FOR_DELETE = 1072,
    SMB_ERROR_SERVICE_EXISTS = 1073,
    SMB_ERROR_NOT_FOUND = 1168
};

enum {
    SMB_WAIT_OBJECT_0 = 0,
    SMB_WAIT_ABANDONED = 0x80,
    SMB_WAIT_TIMEOUT = 258,
    SMB_WAIT_FAILED = 0xFFFFFFFFu
};

enum { SMB_SERVICE_STOPPED = 1 };

typedef struct SmbDeviceOps {
    // CreateFileA for reading and writing, shared, existing, normal.
    OsHandle (*open)(const char *path);
    // DeviceIoControl, synchronous: non-zero on success.
    int (*ioctl)(OsHandle h, uint32_t code, const void *in, uint32_t inLen,
                 void *out, uint32_t outLen, uint32_t *returned);
    void (*close)(OsHandle h);
} SmbDeviceOps;

typedef struct SmbServiceOps {
    OsHandle (*openManager)(void);                       // NULL on failure
    OsHandle (*openService)(OsHandle scm, const char *name);
    // Kernel driver, demand start, error control ignore, no group/tag/deps.
    OsHandle (*createDriverService)(OsHandle scm, const char *name, const char *display,
                                     const char *binaryPath);
    int (*start)(OsHandle svc);
    int (*stop)(OsHandle svc);                           // SERVICE_CONTROL_STOP
    int (*queryState)(OsHandle svc, uint32_t *currentState);
    int (*remove)(OsHandle svc);                         // DeleteService
    void (*close)(OsHandle h);                           // CloseServiceHandle
} SmbServiceOps;

// Keys under HKEY_LOCAL_MACHINE only; results are registry error codes.
typedef struct SmbRegistryOps {
    int32_t (*openForRead)(const char *subKey, OsHandle *key);
    // The same key in the 64-bit view (KEY_WOW64_64KEY), for a 32-bit
    // process; a 64-bit process has no other view and gets 2 (not found).
    int32_t (*openNativeForRead)(const char *subKey, OsHandle *key);
    int32_t (*createForWrite)(const char *subKey, OsHandle *key);
    int32_t (*query)(OsHandle key, const char *name, void *data, uint32_t *size);
    int32_t (*setDword)(OsHandle key, const char *name, uint32_t value);
    void (*close)(OsHandle key);
} SmbRegistryOps;

// What GetSecurityInfo gave for an object's DACL.
typedef struct SmbDaclInfo {
    void *dacl;          // NULL when the object has no DACL at all
    void *descriptor;    // to be freed with freeLocal
    uint32_t aceCount;
    int valid;           // IsValidAcl on a non-NULL dacl
} SmbDaclInfo;

typedef struct SmbSyncOps {
    OsHandle (*openSemaphore)(const char *name, uint32_t access);    // NULL if none
    OsHandle (*createSemaphore)(const char *name, int32_t initial, int32_t maximum,
                                 uint32_t access);
    int (*release)(OsHandle sem, int32_t count, int32_t *previous);
    uint32_t (*wait)(OsHandle h, uint32_t milliseconds);
    // Open or create; a new one is owned by Administrators and admits
    // Administrators and SYSTEM only.
    OsHandle (*createMutex)(const char *name, uint32_t access);
    int (*releaseMutex)(OsHandle m);
    // Security of a named object.
    int (*allocateWorldSid)(void **sid);
    int (*isValidSid)(void *sid);
    void (*freeSid)(void *sid);
    uint32_t (*getDacl)(OsHandle object, SmbDaclInfo *info);  // error code
    // One grant entry for the well-known group `sid`, merged into oldAcl
    // (NULL: the entry alone). Error code; *newAcl freed with freeLocal.
    uint32_t (*grantInAcl)(void *sid, uint32_t rights, void *oldAcl, void **newAcl);
    int (*isValidAcl)(void *acl);
    uint32_t (*setDacl)(OsHandle object, void *acl);          // error code
    void (*freeLocal)(void *p);
    // Marks: named manual-reset events, never signalled, owned by
    // Administrators (where the caller may name that owner), that Everyone
    // may only wait on and read the security of. A mark lasts while some
    // process holds a handle on it.
    // createMark: a new mark, NULL when the name is taken (whatever holds it).
    OsHandle (*createMark)(const char *name);
    OsHandle (*openMark)(const char *name);                  // NULL if none
    void (*closeObject)(OsHandle h);                         // CloseHandle
    // The object's owner is Administrators or SYSTEM: only such an object
    // was made by busgate, never by another user's process.
    int (*trustedOwner)(OsHandle h);
    // Flags: marks that administrators may set and clear. openFlag opens
    // or creates one, with the rights to set it where the caller has them.
    OsHandle (*openFlag)(const char *name);
    int (*setFlag)(OsHandle h, int on);                      // non-zero on success
    int (*flagIsSet)(OsHandle h);
} SmbSyncOps;

typedef struct SmbSetupOps {
    // Present devices of all classes: NULL on failure.
    OsHandle (*getPresentDevices)(void);
    int (*enumDevice)(OsHandle set, uint32_t index);           // element exists
    // SetupDiGetDeviceRegistryPropertyA on element `index`.
    int (*getProperty)(OsHandle set, uint32_t index, uint32_t property, uint8_t *buffer,
                       uint32_t size, uint32_t *required);
    void (*destroy)(OsHandle set);
} SmbSetupOps;

typedef struct SmbDebugOps {
    void (*output)(const char *line);                           // OutputDebugStringA
    // System message text for `code`, neutral language, allocated by the
    // system; NULL when there is none. Freed with freeMessage.
    char *(*systemMessage)(uint32_t code);
    void (*freeMessage)(char *message);
} SmbDebugOps;

typedef struct SmbSystemOps {
    uint32_t (*getLastError)(void);
    void (*setLastError)(uint32_t code);
    void (*yield)(void);                                         // Sleep(0)
    int (*isNtPlatform)(void);
    // Native processor architecture through the run-time lookup of
    // GetNativeSystemInfo; -1 where the function is missing.
    int (*nativeArchitecture)(void);
    OsHandle (*moduleHandle)(const char *name);                 // NULL on failure
    uint32_t (*moduleFileName)(OsHandle module, char *buffer, uint32_t capacity);
} SmbSystemOps;

typedef struct SmbOs {
    const SmbDeviceOps *device;
    const SmbServiceOps *service;
    const SmbRegistryOps *registry;
    const SmbSyncOps *sync;
    const SmbSetupOps *setup;
    const SmbDebugOps *debug;
    const SmbSystemOps *system;
} SmbOs;

#ifdef __cplusplus
extern "C" {
#endif

// The tables in use: the shipped ones unless a test installed its own.
const SmbOs *smbOs(void);
// Installs `os` (NULL: back to the shipped tables, where there are any).
void smbSetOs(const SmbOs *os);

#ifdef __cplusplus
}
#endif
