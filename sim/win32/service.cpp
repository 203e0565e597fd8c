/*
 * Registers, starts, stops and deletes a kernel driver through the Windows service manager. Start,
 * stop and delete share one helper, which opens the manager and the named service, runs a single
 * step and closes both handles. Install opens the manager itself, because the service does not
 * exist yet. Error codes are read before the handles are closed, so that the cleanup cannot
 * replace them.
 */
#include "service.h"

#include <windows.h>

namespace {

// One service-manager step on the named service: fn gets the open service
// and returns 0 or an error code.
template <typename Fn>
uint32_t withService(const char *name, DWORD access, Fn fn)
{
    SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (!scm)
        return GetLastError();
    uint32_t rc = 0;
    SC_HANDLE svc = OpenServiceA(scm, name, access);
    if (!svc) {
        rc = GetLastError();
    } else {
        rc = fn(svc);
        CloseServiceHandle(svc);
    }
    CloseServiceHandle(scm);
    return rc;
}

} // namespace

uint32_t simServiceInstall(const char *name, const char *sysPath)
{
    SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (!scm)
        return GetLastError();
    uint32_t rc = 0;
    SC_HANDLE svc = CreateServiceA(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, sysPath,
                                   NULL, NULL, NULL, NULL, NULL);
    if (!svc)
        rc = GetLastError();
    else
        CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    return rc;
}

uint32_t simServiceStart(const char *name)
{
    return withService(name, SERVICE_START, [](SC_HANDLE svc) -> uint32_t {
        return StartServiceA(svc, 0, NULL) ? 0 : GetLastError();
    });
}

uint32_t simServiceStop(const char *name)
{
    // Success means the stop control was taken; the returned status is not examined, so the
    // service may still be stopping.
    return withService(name, SERVICE_STOP, [](SC_HANDLE svc) -> uint32_t {
        SERVICE_STATUS status;
        return ControlService(svc, SERVICE_CONTROL_STOP, &status) ? 0 : GetLastError();
    });
}

uint32_t simServiceDelete(const char *name)
{
    // Windows only marks the service here: the entry goes once it has stopped and its last open
    // handle is closed.
    return withService(name, DELETE, [](SC_HANDLE svc) -> uint32_t {
        return DeleteService(svc) ? 0 : GetLastError();
    });
}
