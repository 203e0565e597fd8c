// The host build's own BIOS channel: the simulated machine stands behind
// the device name, with Win32's error codes. Linked into the host build in
// place of the Win32 device table, so every host program meets the default
// machine without set-up.
#include "bios_channel.h"

#include "bios_wire.h"
#include "sim_host.h"

#include <cstring>

namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorInvalidHandle = 6;

// Handles are addresses of this object: any other value is not ours.
char g_device;
uint32_t g_lastError = 0;

OsHandle hostOpen(const char *path, uint32_t, uint32_t, uint32_t)
{
    if (!path || std::strcmp(path, BIOS_DEVICE_PATH) != 0) {
        g_lastError = kErrorFileNotFound;
        return OS_INVALID_HANDLE;
    }
    uint32_t rc = simHostOpen();
    if (rc != 0) {
        g_lastError = rc;
        return OS_INVALID_HANDLE;
    }
    g_lastError = 0;
    return &g_device;
}

int hostIoctl(OsHandle h, uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen,
              uint32_t *returned)
{
    uint32_t got = 0;
    uint32_t rc = h == &g_device ? simHostRequest(code, in, inLen, out, outLen, &got) : kErrorInvalidHandle;
    if (returned)
        *returned = got;
    g_lastError = rc;
    return rc == 0 ? 1 : 0;
}

void hostClose(OsHandle) {}

uint32_t hostLastError(void)
{
    return g_lastError;
}

const BiosChannelOps g_hostChannel = { hostOpen, hostIoctl, hostClose, hostLastError };

} // namespace

const BiosChannelOps *platformBiosChannel(void)
{
    return &g_hostChannel;
}
