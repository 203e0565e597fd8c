/* Device plumbing the simulated kernel drivers share: one device with its
 * DOS link, opens and closes that always succeed, and both removed again
 * at unload. Each driver image carries its own copy. */
#ifndef SIM_KERNEL_DEVICE_H
#define SIM_KERNEL_DEVICE_H

#include <ntddk.h>

/* Creates `device` and `link` (which must stay valid until unload) and
 * installs `control` as the device-control dispatch routine. */
NTSTATUS simKernelCreateDevice(PDRIVER_OBJECT drv, PUNICODE_STRING device, PUNICODE_STRING link,
                               DEVICE_TYPE type, PDRIVER_DISPATCH control);

#endif
