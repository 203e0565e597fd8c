/* The simulated BIOS service driver: the model of sim/bios behind a device
 * named after the service (ViziRUd6a gives \Device\ViziRUd6a and
 * \\.\ViziRUd6a), so a test can run a second instance under a name of its
 * own. Requests are answered at once; nothing waits in a dispatch routine. */
#include <ntddk.h>

#include "../control_wire.h"
#include "../kernel_device.h"
#include "model.h"

#define NAME_MAX_CHARS 48

static SimMachine g_machine;
static WCHAR g_deviceBuf[16 + NAME_MAX_CHARS];
static WCHAR g_linkBuf[16 + NAME_MAX_CHARS];
static UNICODE_STRING g_link;

/* Length leaves out the closing zero and MaximumLength includes it, both in bytes:
   \Device\ViziRUd6a is 17 characters, so 34 and 36. The result points into buf, which has to
   outlive it. */
static void makeName(UNICODE_STRING *out, WCHAR *buf, const WCHAR *prefix, const WCHAR *name, USHORT nameChars)
{
    USHORT n = 0;
    while (prefix[n]) {
        buf[n] = prefix[n];
        n++;
    }
    for (USHORT i = 0; i < nameChars; i++)
        buf[n++] = name[i];
    buf[n] = 0;
    out->Buffer = buf;
    out->Length = (USHORT)(n * sizeof(WCHAR));
    out->MaximumLength = (USHORT)((n + 1) * sizeof(WCHAR));
}

static NTSTATUS toNtStatus(SimStatus st)
{
    switch (st) {
    case SIM_OK: return STATUS_SUCCESS;
    case SIM_BAD_PARAMETER: return STATUS_INVALID_PARAMETER;
    case SIM_BUFFER_SMALL: return STATUS_BUFFER_TOO_SMALL;
    case SIM_BAD_REQUEST: return STATUS_INVALID_DEVICE_REQUEST;
    default: return STATUS_UNSUCCESSFUL;
    }
}

static NTSTATUS control(ULONG code, void *buf, ULONG inLen, ULONG outLen, ULONG *returned)
{
    if (code == SIM_IOCTL_LOAD) {
        /* Room for the answer is checked before parsing, so a load that could not report its line
           never changes the machine. */
        if (outLen < sizeof(INT32) || !buf || inLen > SIM_LOAD_MAX)
            return STATUS_INVALID_PARAMETER;
        /* The text and the answer share buf, so the line is stored only after parsing. A rejected
           text still ends in STATUS_SUCCESS: the caller must read the number, 0 for accepted or
           the first bad line counted from 1. */
        INT32 line = simMachineParse(&g_machine, (const char *)buf, inLen);
        *(INT32 *)buf = line;
        *returned = sizeof(INT32);
        return STATUS_SUCCESS;
    }
    if (code == SIM_IOCTL_RESTART) {
        simMachineRestart(&g_machine);
        return STATUS_SUCCESS;
    }
    if (outLen < sizeof(SimSnapshot) || !buf)
        return STATUS_BUFFER_TOO_SMALL;
    simSnapshot(&g_machine, (SimSnapshot *)buf);
    *returned = sizeof(SimSnapshot);
    return STATUS_SUCCESS;
}

static NTSTATUS request(ULONG code, void *buf, ULONG inLen, ULONG outLen, ULONG *returned)
{
    if (code == SIM_IOCTL_LOAD || code == SIM_IOCTL_RESTART || code == SIM_IOCTL_SNAPSHOT)
        return control(code, buf, inLen, outLen, returned);
    uint32_t got = 0;
    NTSTATUS st = toNtStatus(simRequest(&g_machine, code, buf, inLen, buf, outLen, &got));
    *returned = got;
    return st;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT drv, PUNICODE_STRING registryPath);

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT drv, PUNICODE_STRING registryPath)
{
    static const WCHAR devicePrefix[] = L"\\Device\\";
    static const WCHAR linkPrefix[] = L"\\DosDevices\\";
    static const WCHAR fallback[] = L"ViziRUd6a";
    const WCHAR *name = fallback;
    USHORT nameChars = (USHORT)(sizeof fallback / sizeof fallback[0] - 1);

    if (registryPath && registryPath->Buffer && registryPath->Length) {
        /* The service name is the part after the last backslash of the registry path, which is
           counted, not zero-terminated. An empty or over-long part leaves the fallback name. */
        USHORT total = (USHORT)(registryPath->Length / sizeof(WCHAR)), start = total;
        while (start > 0 && registryPath->Buffer[start - 1] != L'\\')
            start--;
        if (total - start > 0 && total - start <= NAME_MAX_CHARS) {
            name = registryPath->Buffer + start;
            nameChars = (USHORT)(total - start);
        }
    }

    UNICODE_STRING device;
    makeName(&device, g_deviceBuf, devicePrefix, name, nameChars);
    makeName(&g_link, g_linkBuf, linkPrefix, name, nameChars);

    /* The machine is set up before the device exists, so the first request already finds a
       complete one. */
    simMachineDefault(&g_machine);

    return simKernelCreateDevice(drv, &device, &g_link, 0x9C40, request);
}
