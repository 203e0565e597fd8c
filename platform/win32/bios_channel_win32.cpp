#include "bios_channel.h"

#include <windows.h>

static OsHandle w32Open(const char *path, uint32_t access, uint32_t share, uint32_t disposition)
{
    return CreateFileA(path, access, share, NULL, disposition, 0, NULL);
}

static int w32Ioctl(OsHandle h, uint32_t code, const void *in, uint32_t inLen,
                    void *out, uint32_t outLen, uint32_t *returned)
{
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, code, const_cast<void *>(in), inLen, out, outLen, &got, NULL);
    if (returned)
        *returned = got;
    return ok ? 1 : 0;
}

static void w32Close(OsHandle h)
{
    CloseHandle(h);
}

static uint32_t w32LastError(void)
{
    return GetLastError();
}

static const BiosChannelOps w32Channel = { w32Open, w32Ioctl, w32Close, w32LastError };

const BiosChannelOps *platformBiosChannel(void)
{
    return &w32Channel;
}
