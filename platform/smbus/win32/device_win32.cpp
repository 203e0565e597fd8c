/*
 * Opens a device by path, sends it control codes and closes its handle through plain Win32 calls.
 */
#include "smbus_os_win32.h"

#include <windows.h>

static SmbHandle devOpen(const char *path)
{
    // A failed open gives INVALID_HANDLE_VALUE, not NULL, so callers must compare with
    // OS_INVALID_HANDLE.
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

static int devIoctl(SmbHandle h, uint32_t code, const void *in, uint32_t inLen, void *out,
                    uint32_t outLen, uint32_t *returned)
{
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, code, const_cast<void *>(in), inLen, out, outLen, &got, NULL);
    if (returned)
        *returned = got;
    return ok ? 1 : 0;
}

static void devClose(SmbHandle h)
{
    CloseHandle(h);
}

const SmbDeviceOps smbWin32Device = { devOpen, devIoctl, devClose };
