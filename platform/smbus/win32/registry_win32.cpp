/*
 * Reads and writes values under HKEY_LOCAL_MACHINE for callers that hold keys as opaque handles. A
 * key comes from one of the opening functions, goes to query or set, and must be closed; errors
 * come back as return codes, not through the last error.
 */
#include "smbus_os_win32.h"

#include <windows.h>

static int32_t regOpenForRead(const char *subKey, OsHandle *key)
{
    HKEY k = NULL;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_QUERY_VALUE, &k);
    *key = k;
    return rc;
}

static int32_t regOpenNativeForRead(const char *subKey, OsHandle *key)
{
    HKEY k = NULL;
#ifdef _WIN64
    (void)subKey;
    LONG rc = ERROR_FILE_NOT_FOUND;
#else
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &k);
#endif
    *key = k;
    return rc;
}

static int32_t regCreateForWrite(const char *subKey, OsHandle *key)
{
    HKEY k = NULL;
    // An existing key is opened with its values kept, not replaced.
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, NULL, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, NULL, &k, NULL);
    *key = k;
    return rc;
}

static int32_t regQuery(OsHandle key, const char *name, void *data, uint32_t *size)
{
    // *size goes in as the buffer's capacity and comes back as the value's length, or as the
    // length needed when the buffer was too small.
    DWORD n = size ? *size : 0;
    LONG rc = RegQueryValueExA(static_cast<HKEY>(key), name, NULL, NULL,
                               static_cast<BYTE *>(data), size ? &n : NULL);
    if (size)
        *size = n;
    return rc;
}

static int32_t regSetDword(OsHandle key, const char *name, uint32_t value)
{
    DWORD v = value;
    return RegSetValueExA(static_cast<HKEY>(key), name, 0, REG_DWORD,
                          reinterpret_cast<const BYTE *>(&v), sizeof v);
}

static void regClose(OsHandle key)
{
    if (key)
        RegCloseKey(static_cast<HKEY>(key));
}

const SmbRegistryOps smbWin32Registry = { regOpenForRead, regOpenNativeForRead, regCreateForWrite,
                                          regQuery, regSetDword, regClose };
