// The BIOS service driver as the library sees it: open a device by name and
// send buffered device-control requests. The Windows build talks to the real
// device; the host build's table comes from the simulator (sim/host); tests
// may install a table of their own (biosSetChannel).
#pragma once

#include <stdint.h>

#include "os_handle.h"

typedef struct BiosChannelOps {
    // CreateFileA semantics: INVALID handle on failure, last error set.
    OsHandle (*open)(const char *path, uint32_t access, uint32_t share, uint32_t disposition);
    // DeviceIoControl semantics: non-zero on success, *returned = bytes out.
    int (*ioctl)(OsHandle h, uint32_t code, const void *in, uint32_t inLen,
                 void *out, uint32_t outLen, uint32_t *returned);
    void (*close)(OsHandle h);
    uint32_t (*lastError)(void);
} BiosChannelOps;

// The channel this build ships with.
const BiosChannelOps *platformBiosChannel(void);

// Replaces the channel (tests); NULL restores the build's own.
void biosSetChannel(const BiosChannelOps *ops);
// The installed table, else the build's own.
const BiosChannelOps *biosChannel(void);
