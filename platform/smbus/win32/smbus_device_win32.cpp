/*
 * Opens devices for shared reading and writing through the common device layer, which also
 * supplies ioctl and close.
 */
#include "smbus_os_win32.h"

#include <windows.h>

#include "device.h"

static OsHandle devOpen(const char *path)
{
    return osDeviceOpen(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

const SmbDeviceOps smbWin32Device = { devOpen, osDeviceIoctl, osDeviceClose };
