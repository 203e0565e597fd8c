/*
 * Walks the devices present on the machine. One call takes a snapshot as a device set; callers
 * count an index up from 0 until enumeration fails, read properties by the same index, and then
 * destroy the set.
 */
#include "smbus_os_win32.h"

#include <windows.h>
#include <setupapi.h>

static OsHandle setupGetPresent(void)
{
    HDEVINFO set = SetupDiGetClassDevsA(NULL, NULL, NULL, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    return set == INVALID_HANDLE_VALUE ? NULL : set;
}

static int element(OsHandle set, uint32_t index, SP_DEVINFO_DATA *data)
{
    ZeroMemory(data, sizeof *data);
    // SetupDiEnumDeviceInfo rejects the structure unless cbSize is filled in first.
    data->cbSize = sizeof *data;
    return SetupDiEnumDeviceInfo(set, index, data) ? 1 : 0;
}

static int setupEnum(OsHandle set, uint32_t index)
{
    SP_DEVINFO_DATA data;
    return element(set, index, &data);
}

static int setupGetProperty(OsHandle set, uint32_t index, uint32_t property, uint8_t *buffer,
                            uint32_t size, uint32_t *required)
{
    SP_DEVINFO_DATA data;
    if (!element(set, index, &data))
        return 0;
    DWORD need = 0;
    // A buffer that is too small makes this fail, but need still receives the size to retry with.
    BOOL ok = SetupDiGetDeviceRegistryPropertyA(set, &data, property, NULL, buffer, size, &need);
    if (required)
        *required = need;
    return ok ? 1 : 0;
}

static void setupDestroy(OsHandle set)
{
    SetupDiDestroyDeviceInfoList(set);
}

const SmbSetupOps smbWin32Setup = { setupGetPresent, setupEnum, setupGetProperty, setupDestroy };
