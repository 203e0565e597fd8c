/* Device plumbing the simulated kernel drivers share: one device with its
 * DOS link, opens and closes that always succeed, buffered device-control
 * requests handed to the driver's own handler, and device and link removed
 * again at unload. Each driver image carries its own copy. */
#ifndef SIM_KERNEL_DEVICE_H
#define SIM_KERNEL_DEVICE_H

#include <ntddk.h>

/* Answers one buffered request in place: `buf` holds inLen bytes in and
 * takes at most outLen bytes out. *returned counts only on success. */
typedef NTSTATUS (*SimKernelRequest)(ULONG code, void *buf, ULONG inLen, ULONG outLen, ULONG *returned);

/* Creates `device` and `link` (which must stay valid until unload) and
 * routes device-control requests to `request`. */
NTSTATUS simKernelCreateDevice(PDRIVER_OBJECT drv, PUNICODE_STRING device, PUNICODE_STRING link,
                               DEVICE_TYPE type, SimKernelRequest request);

#endif
