/*
 * Creates one device with its link, then passes each device-control IRP to the driver's handler
 * and completes it with the handler's status. The link name and handler are kept in two statics,
 * set before the dispatch routines are installed, so an image serves a single device.
 */
#include "kernel_device.h"

static PUNICODE_STRING g_link;
static SimKernelRequest g_request;

static NTSTATUS NTAPI dispatchOpenClose(PDEVICE_OBJECT dev, PIRP irp)
{
    (void)dev;
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

static NTSTATUS NTAPI dispatchControl(PDEVICE_OBJECT dev, PIRP irp)
{
    (void)dev;
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG returned = 0;
    NTSTATUS st = g_request(sp->Parameters.DeviceIoControl.IoControlCode, irp->AssociatedIrp.SystemBuffer,
                            sp->Parameters.DeviceIoControl.InputBufferLength,
                            sp->Parameters.DeviceIoControl.OutputBufferLength, &returned);
    irp->IoStatus.Status = st;
    /* For buffered requests this is the number of bytes the I/O manager copies back to the caller. */
    irp->IoStatus.Information = NT_SUCCESS(st) ? returned : 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    /* Returned from the local copy, because the IRP must not be touched once it is completed. */
    return st;
}

static void NTAPI unload(PDRIVER_OBJECT drv)
{
    IoDeleteSymbolicLink(g_link);
    if (drv->DeviceObject)
        IoDeleteDevice(drv->DeviceObject);
}

NTSTATUS simKernelCreateDevice(PDRIVER_OBJECT drv, PUNICODE_STRING device, PUNICODE_STRING link,
                               DEVICE_TYPE type, SimKernelRequest request)
{
    PDEVICE_OBJECT dev = NULL;
    NTSTATUS st = IoCreateDevice(drv, 0, device, type, 0, FALSE, &dev);
    if (!NT_SUCCESS(st))
        return st;
    st = IoCreateSymbolicLink(link, device);
    if (!NT_SUCCESS(st)) {
        /* DriverUnload is not set yet, so the device has to be removed here. */
        IoDeleteDevice(dev);
        return st;
    }
    g_link = link;
    g_request = request;
    drv->MajorFunction[IRP_MJ_CREATE] = dispatchOpenClose;
    drv->MajorFunction[IRP_MJ_CLOSE] = dispatchOpenClose;
    drv->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatchControl;
    drv->DriverUnload = unload;
    return STATUS_SUCCESS;
}
