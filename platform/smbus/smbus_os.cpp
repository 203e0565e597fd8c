#include "smbus_os.h"

#ifdef _WIN32
#include "win32/smbus_os_win32.h"
static const SmbOs *shipped(void) { return smbWin32Os(); }
#else
// The host build has no system to talk to: tests install their tables.
static const SmbOs *shipped(void) { return nullptr; }
#endif

static const SmbOs *installed = nullptr;

const SmbOs *smbOs(void)
{
    return installed ? installed : shipped();
}

void smbSetOs(const SmbOs *os)
{
    installed = os;
}
