#include "kernel_device.h"

static PUNICODE_STRING g_link;

static NTSTATUS NTAPI dispatchOpenClose(PDEVICE_OBJECT dev, PIRP irp)
{
    (void)dev;
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

static void NTAPI unload(PDRIVER_OBJECT drv)
{
    IoDeleteSymbolicLink(g_link);
    if (drv->DeviceObject)
        IoDeleteDevice(drv->DeviceObject);
}

NTSTATUS simKernelCreateDevice(PDRIVER_OBJECT drv, PUNICODE_STRING device, PUNICODE_STRING link,
                               DEVICE_TYPE type, PDRIVER_DISPATCH control)
{
    PDEVICE_OBJECT dev = NULL;
    NTSTATUS st = IoCreateDevice(drv, 0, device, type, 0, FALSE, &dev);
    if (!NT_SUCCESS(st))
        return st;
    st = IoCreateSymbolicLink(link, device);
    if (!NT_SUCCESS(st)) {
        IoDeleteDevice(dev);
        return st;
    }
    g_link = link;
    drv->MajorFunction[IRP_MJ_CREATE] = dispatchOpenClose;
    drv->MajorFunction[IRP_MJ_CLOSE] = dispatchOpenClose;
    drv->MajorFunction[IRP_MJ_DEVICE_CONTROL] = control;
    drv->DriverUnload = unload;
    return STATUS_SUCCESS;
}
