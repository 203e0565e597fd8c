/*
 * Offers the Windows device calls as a constant channel table; w32Open fits osDeviceOpen to it by
 * fixing the flags at 0.
 */
#include "bios_channel.h"

#include <windows.h>

#include "device.h"

static OsHandle w32Open(const char *path, uint32_t access, uint32_t share, uint32_t disposition)
{
    return osDeviceOpen(path, access, share, disposition, 0);
}

static uint32_t w32LastError(void)
{
    return GetLastError();
}

static const BiosChannelOps w32Channel = { w32Open, osDeviceIoctl, osDeviceClose, w32LastError };

const BiosChannelOps *platformBiosChannel(void)
{
    return &w32Channel;
}
