/*
 * Opens, controls and closes Windows devices through thin wrappers over the Win32 calls.
 */
#include "device.h"

#include <windows.h>

OsHandle osDeviceOpen(const char *path, uint32_t access, uint32_t share, uint32_t disposition,
                      uint32_t flags)
{
    return CreateFileA(path, access, share, NULL, disposition, flags, NULL);
}

int osDeviceIoctl(OsHandle h, uint32_t code, const void *in, uint32_t inLen, void *out,
                  uint32_t outLen, uint32_t *returned)
{
    DWORD got = 0;
    // No OVERLAPPED is passed, so the handle must not be opened with FILE_FLAG_OVERLAPPED; the
    // call returns only when finished.
    BOOL ok = DeviceIoControl(h, code, const_cast<void *>(in), inLen, out, outLen, &got, NULL);
    if (returned)
        *returned = got;
    return ok ? 1 : 0;
}

void osDeviceClose(OsHandle h)
{
    CloseHandle(h);
}
