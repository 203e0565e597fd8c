// Control path of the simulated machine under Windows: private codes of the
// simulated driver on the product's own device.
#include "../control.h"
#include "../control_wire.h"

#include <windows.h>

#include <cstring>

namespace {

// One private request on a handle of its own; 0 on success.
int controlRequest(DWORD code, const void *in, DWORD inLen, void *out, DWORD outLen, DWORD *got)
{
    HANDLE h = CreateFileA(BIOS_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    DWORD n = 0;
    BOOL ok = DeviceIoControl(h, code, const_cast<void *>(in), inLen, out, outLen, &n, NULL);
    CloseHandle(h);
    if (got)
        *got = n;
    return ok ? 0 : -1;
}

} // namespace

extern "C" int simControlLoad(const char *machineText)
{
    size_t len = machineText ? std::strlen(machineText) : 0;
    if (len > SIM_LOAD_MAX)
        return -1;
    // The answer comes back in the same system buffer: room for both.
    static char buf[SIM_LOAD_MAX + 4];
    if (len)
        std::memcpy(buf, machineText, len);
    INT32 line = -1;
    DWORD got = 0;
    if (controlRequest(SIM_IOCTL_LOAD, buf, static_cast<DWORD>(len), &line, sizeof line, &got) != 0 ||
        got != sizeof line)
        return -1;
    return line;
}

extern "C" int simControlRestart(void)
{
    return controlRequest(SIM_IOCTL_RESTART, NULL, 0, NULL, 0, NULL);
}

extern "C" int simControlSnapshot(SimSnapshot *out)
{
    if (!out)
        return -1;
    DWORD got = 0;
    if (controlRequest(SIM_IOCTL_SNAPSHOT, NULL, 0, out, sizeof *out, &got) != 0 || got != sizeof *out)
        return -1;
    return 0;
}
