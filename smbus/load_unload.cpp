// What loading and unloading the library does; DllMain (Windows only) and
// the host tests call these.
#include "busgate_internal.h"

void DllAttach(void)
{
    g_busgate.IsNtPlatform = os().system->isNtPlatform() != 0;
    Trace(g_busgate.IsNtPlatform ? "SMB_DLL - DllMain - NT-based OS"
                                 : "SMB_DLL - DllMain - Windows 9x - not supported");
    InitializeXDrivers("ZEBI2C", "busgate.dll", "zebi2c.sys", "zebi2c64.sys");
}

void DllDetach(void)
{
    g_busgate.Detaching = true;
    I2C_Close();
    FreeXDrivers();
    // The mutex outlives no library that made it: a stranger may make the
    // next one, and is then told from busgate's by its owner.
    if (g_busgate.ServiceLock)
        os().sync->closeObject(g_busgate.ServiceLock);
    g_busgate.ServiceLock = nullptr;
}
