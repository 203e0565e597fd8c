/* The simulated ZEBI2C SMBus driver: the bus model of smbus_bus.c behind
 * \Device\ZEBI2C and \\.\ZEBI2C. It starts only with its Parameters values
 * (Chipset, VID, DID, Func), as the library writes them before each start.
 * Requests are answered at once; nothing waits in a dispatch routine. */
#include <ntddk.h>

#include "../../smbus/smbus_wire.h"
#include "../kernel_device.h"
#include "smbus_bus.h"
#include "zebi2c_sim.h"

static SmbusBus g_bus;
static ULONG g_parameters[4]; /* Chipset, VID, DID, Func */
static UNICODE_STRING g_device;
static UNICODE_STRING g_link;

static NTSTATUS toNtStatus(SmbusStatus st)
{
    switch (st) {
    case SMBUS_OK: return STATUS_SUCCESS;
    /* What a real controller reports when the address is not acknowledged. */
    case SMBUS_NO_DEVICE: return STATUS_DEVICE_NOT_CONNECTED;
    case SMBUS_WRITE_PROTECTED: return STATUS_MEDIA_WRITE_PROTECTED;
    case SMBUS_BAD_PARAMETER: return STATUS_INVALID_PARAMETER;
    case SMBUS_BUFFER_SMALL: return STATUS_BUFFER_TOO_SMALL;
    default: return STATUS_INVALID_DEVICE_REQUEST;
    }
}

static NTSTATUS readDword(HANDLE key, const WCHAR *name, ULONG *value)
{
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, name);
    UCHAR buf[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
    ULONG got = 0;
    NTSTATUS st = ZwQueryValueKey(key, &n, KeyValuePartialInformation, buf, sizeof buf, &got);
    if (!NT_SUCCESS(st))
        return st;
    KEY_VALUE_PARTIAL_INFORMATION *info = (KEY_VALUE_PARTIAL_INFORMATION *)buf;
    if (info->Type != REG_DWORD || info->DataLength != sizeof(ULONG))
        return STATUS_OBJECT_TYPE_MISMATCH;
    *value = *(ULONG *)info->Data;
    return STATUS_SUCCESS;
}

static NTSTATUS readParameters(PUNICODE_STRING registryPath)
{
    static const WCHAR suffix[] = L"\\Parameters";
    WCHAR path[512];
    USHORT chars = (USHORT)(registryPath->Length / sizeof(WCHAR));
    USHORT extra = (USHORT)(sizeof suffix / sizeof(WCHAR));
    if (chars + extra > 512)
        return STATUS_NAME_TOO_LONG;
    for (USHORT i = 0; i < chars; i++)
        path[i] = registryPath->Buffer[i];
    for (USHORT i = 0; i < extra; i++)
        path[chars + i] = suffix[i];
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attrs;
    InitializeObjectAttributes(&attrs, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    HANDLE key;
    NTSTATUS st = ZwOpenKey(&key, KEY_READ, &attrs);
    if (!NT_SUCCESS(st))
        return st;
    static const WCHAR *const names[4] = { L"Chipset", L"VID", L"DID", L"Func" };
    for (int i = 0; i < 4 && NT_SUCCESS(st); i++)
        st = readDword(key, names[i], &g_parameters[i]);
    ZwClose(key);
    return st;
}

static NTSTATUS request(ULONG code, void *buf, ULONG inLen, ULONG outLen, ULONG *returned)
{
    if (code == ZEBI2C_SIM_IOCTL_PARAMETERS) {
        if (!buf || outLen < sizeof g_parameters)
            return STATUS_BUFFER_TOO_SMALL;
        for (int i = 0; i < 4; i++)
            ((ULONG *)buf)[i] = g_parameters[i];
        *returned = sizeof g_parameters;
        return STATUS_SUCCESS;
    }
    uint32_t got = 0;
    NTSTATUS st = toNtStatus(smbusBusRequest(&g_bus, code, (UCHAR *)buf, inLen, (UCHAR *)buf, outLen, &got));
    *returned = got;
    return st;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT drv, PUNICODE_STRING registryPath)
{
    /* Without the controller's identity there is no bus to drive. */
    NTSTATUS st = readParameters(registryPath);
    if (!NT_SUCCESS(st))
        return st;
    smbusBusReset(&g_bus);
    RtlInitUnicodeString(&g_device, L"\\Device\\ZEBI2C");
    RtlInitUnicodeString(&g_link, L"\\DosDevices\\ZEBI2C");
    return simKernelCreateDevice(drv, &g_device, &g_link, FILE_DEVICE_UNKNOWN, request);
}
