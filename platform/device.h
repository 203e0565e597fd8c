// Device I/O shared by every hardware channel: one open, one request
// funnel, one close. Win32 semantics: INVALID handle or 0 on failure, with
// the thread's last error set.
#pragma once

#include <stdint.h>

#include "os_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

OsHandle osDeviceOpen(const char *path, uint32_t access, uint32_t share, uint32_t disposition,
                      uint32_t flags);
// DeviceIoControl, synchronous: non-zero on success, *returned = bytes out.
int osDeviceIoctl(OsHandle h, uint32_t code, const void *in, uint32_t inLen, void *out,
                  uint32_t outLen, uint32_t *returned);
void osDeviceClose(OsHandle h);

#ifdef __cplusplus
}
#endif
