/*
 * Joins the channel tables into the one that smbOs returns by default.
 */
#include "smbus_os_win32.h"

const SmbOs *smbWin32Os(void)
{
    static const SmbOs os = { &smbWin32Device, &smbWin32Service, &smbWin32Registry,
                              &smbWin32Sync, &smbWin32Setup, &smbWin32Debug, &smbWin32System };
    return &os;
}
