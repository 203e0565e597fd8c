/*
 * Installs, starts, stops, queries and removes a kernel driver through the service manager. The
 * manager handle comes first; opening or creating with it gives the service handle that the other
 * calls take, and one function closes both kinds.
 */
#include "smbus_os_win32.h"

#include <windows.h>

static OsHandle svcOpenManager(void)
{
    return OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
}

static OsHandle svcOpen(OsHandle scm, const char *name)
{
    return OpenServiceA(static_cast<SC_HANDLE>(scm), name, SERVICE_ALL_ACCESS);
}

static OsHandle svcCreate(OsHandle scm, const char *name, const char *display, const char *path)
{
    return CreateServiceA(static_cast<SC_HANDLE>(scm), name, display, SERVICE_ALL_ACCESS,
                          SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, path,
                          NULL, NULL, NULL, NULL, NULL);
}

static int svcStart(OsHandle svc)
{
    // Returns 0 for a driver already running too; last error 1056 tells that case apart.
    return StartServiceA(static_cast<SC_HANDLE>(svc), 0, NULL) ? 1 : 0;
}

static int svcStop(OsHandle svc)
{
    SERVICE_STATUS status;
    // Success means the request was accepted; queryState tells whether the driver has stopped.
    return ControlService(static_cast<SC_HANDLE>(svc), SERVICE_CONTROL_STOP, &status) ? 1 : 0;
}

static int svcQuery(OsHandle svc, uint32_t *state)
{
    SERVICE_STATUS status;
    if (!QueryServiceStatus(static_cast<SC_HANDLE>(svc), &status))
        return 0;
    *state = status.dwCurrentState;
    return 1;
}

static int svcRemove(OsHandle svc)
{
    // This marks the service for deletion; it goes once stopped and its handles are closed.
    return DeleteService(static_cast<SC_HANDLE>(svc)) ? 1 : 0;
}

static void svcClose(OsHandle h)
{
    CloseServiceHandle(static_cast<SC_HANDLE>(h));
}

const SmbServiceOps smbWin32Service = { svcOpenManager, svcOpen, svcCreate, svcStart,
                                        svcStop,        svcQuery, svcRemove, svcClose };
