// Installing, starting, stopping and removing the driver service, and the
// count of outstanding starts shared by all processes. Who may stop and
// remove it at close is sharing.cpp's.
#include "busgate_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// With the service name "ZEBI2C" the semaphore is called "Zantor_DLL_Semaphore_ZEBI2C", so
// libraries set up for the same service ask for the same name.
static const char SemaphorePrefix[] = "Zantor_DLL_Semaphore_";

// The convention of every operation here: true exactly when E is 0, E left
// as the last error, or the harmless condition passed over when there is one.
static bool finish(uint32_t e, uint32_t harmless = 0)
{
    // For example, finish(0, 1073) returns true and leaves 1073 as the last error, so
    // InstallMyService succeeds while still telling its caller that the service was already there.
    setLastError(e != 0 ? e : harmless);
    return e == 0;
}

// A failure the caller may pass over: when E is `passable` it is reported as
// `note`, left in *harmless (when given) and cleared; any other E is
// reported as `failure`. Returns what remains of E.
struct PassOver {
    uint32_t passable;
    // With 0 here ReportFailure prints the note alone, without the FAILURE part and the code.
    int32_t noteCode;
    const char *note;
    const char *failure;
};

static uint32_t passOver(uint32_t e, const PassOver &p, uint32_t *harmless)
{
    if (e == p.passable) {
        ReportFailure(p.noteCode, p.note);
        // Nothing is written on the failure path, so callers must start their variable at 0 for
        // finish to see "nothing passed over".
        if (harmless)
            *harmless = e;
        return 0;
    }
    ReportFailure(static_cast<int32_t>(e), p.failure);
    return e;
}

// The copy belongs to the caller and is released with free(), as FreeXDrivers does. It is null
// when memory runs out; the text itself must not be null.
static char *copyText(const char *text)
{
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(calloc(n, 1));
    if (copy)
        memcpy(copy, text, n);
    return copy;
}

// Code 0 makes ReportFailure print the bare line, and only when the Debug value exists. A null
// value shows as nothing after the label, and a line longer than 599 characters is cut.
static void dumpLine(const char *label, const char *value)
{
    char line[600];
    snprintf(line, sizeof line, "%s%s", label, value ? value : "");
    ReportFailure(0, line);
}

// Replaces the set of names that the install, start and semaphore code reads from g_busgate. A
// null argument fails before the old set is touched, while a failed copy leaves no names at all,
// so a half-filled set does not remain.
bool InitializeXDrivers(const char *service, const char *module, const char *file32,
                        const char *file64)
{
    BusgateState &g = g_busgate;
    g.IsNativeX64 = os().system->nativeArchitecture() == 9;
    uint32_t e = 0;
    if (!service || !module || !file32 || !file64) {
        ReportFailure(SMB_ERROR_INVALID_PARAMETER,
                      "InitializeXDrivers - DriverServiceName, DriverFileName32, DriverFileName64 "
                      "are required parameters");
        e = SMB_ERROR_INVALID_PARAMETER;
    } else {
        // The old strings are freed before the new ones are copied, so the arguments must not
        // point into the current set.
        FreeXDrivers();
        g.DriverService = copyText(service);
        g.DriverDLL = copyText(module);
        g.DriverFile32 = copyText(file32);
        g.DriverFile64 = copyText(file64);
        // sizeof already counts the prefix's closing zero, which pays for the end of the joined
        // name: 22 + 6 = 28 bytes hold the 27 characters for "ZEBI2C" and one zero.
        g.DLLSemaphore = static_cast<char *>(calloc(sizeof SemaphorePrefix + strlen(service), 1));
        if (!g.DriverService || !g.DriverDLL || !g.DriverFile32 || !g.DriverFile64 ||
            !g.DLLSemaphore) {
            e = SMB_ERROR_NOT_ENOUGH_MEMORY;
            ReportFailure(static_cast<int32_t>(e), "InitializeXDrivers - LocalAlloc");
            FreeXDrivers();
        } else {
            // The prefix goes in without its zero, and the service name follows directly with its
            // own.
            memcpy(g.DLLSemaphore, SemaphorePrefix, sizeof SemaphorePrefix - 1);
            memcpy(g.DLLSemaphore + sizeof SemaphorePrefix - 1, service, strlen(service) + 1);
        }
    }
    dumpLine("DriverService=", g.DriverService);
    dumpLine("DriverDLL=", g.DriverDLL);
    dumpLine("DriverFile32=", g.DriverFile32);
    dumpLine("DriverFile64=", g.DriverFile64);
    dumpLine("DLLSemaphore=", g.DLLSemaphore);
    return finish(e);
}

// Each pointer is cleared after it is freed, so this may run twice in a row or on a half-filled
// set, as it does when a copy fails in InitializeXDrivers.
void FreeXDrivers(void)
{
    BusgateState &g = g_busgate;
    char **fields[] = { &g.DriverService, &g.DriverDLL, &g.DriverFile32, &g.DriverFile64,
                        &g.DLLSemaphore };
    for (char **p : fields) {
        free(*p);
        *p = nullptr;
    }
}

// The folder of the value Path in one registry view; *step names the call
// that failed.
static uint32_t readPathValue(int32_t (*open)(const char *, OsHandle *), char *folder,
                              size_t capacity, const char **step)
{
    OsHandle key = nullptr;
    memset(folder, 0, capacity);
    uint32_t e = static_cast<uint32_t>(open(SMB_PATH_KEY, &key));
    if (e != 0) {
        *step = "GetDriverPath - RegOpenKeyEx on SMBus driver path key";
    } else {
        // One byte short of the buffer: a value stored without its zero still ends in one.
        uint32_t size = static_cast<uint32_t>(capacity) - 1;
        e = static_cast<uint32_t>(os().registry->query(key, "Path", folder, &size));
        if (e != 0)
            *step = "GetDriverPath - RegQueryValueEx with driver file path";
        os().registry->close(key);
    }
    return e;
}

// Joins the configured folder and the driver's file name. Returns 0 with the destination filled,
// or an error code with the destination untouched. With the folder "C:\drv" and the 32-bit name
// "zebi2c.sys" the result is "C:\drv\zebi2c.sys"; a folder that already ends in a backslash gets
// no second one.
uint32_t GetDriverPath(char *destination, size_t capacity)
{
    Trace("SMB_DLL ===>>> GetDriverPath");
    char folder[SMB_DRIVER_PATH_CAPACITY];
    const char *step = nullptr;
    uint32_t e = readPathValue(os().registry->openForRead, folder, sizeof folder, &step);
    // The library's own view wins; where the value is not there, a 32-bit
    // library reads what the 64-bit tools set.
    if (e == SMB_ERROR_FILE_NOT_FOUND) {
        // Read into a separate buffer and step, so that when this view fails too, the first view's
        // code and step are the ones reported and returned.
        char native[SMB_DRIVER_PATH_CAPACITY];
        const char *nativeStep = nullptr;
        if (readPathValue(os().registry->openNativeForRead, native, sizeof native, &nativeStep) == 0) {
            memcpy(folder, native, sizeof folder);
            e = 0;
        }
    }
    if (e != 0) {
        memset(folder, 0, sizeof folder);
        ReportFailure(static_cast<int32_t>(e), step);
    }
    size_t n = strlen(folder);
    // An empty folder, or one with no room for the file name, falls back to
    // the library's own folder as a missing value does; nothing to report
    // beyond what the caller sees.
    if (e == 0 && n == 0)
        e = SMB_ERROR_INVALID_DATA;
    if (e == 0) {
        // The 32-bit file cannot load on x64: the native system decides, as
        // for the library's own folder.
        const char *named = g_busgate.IsNativeX64 ? g_busgate.DriverFile64 : g_busgate.DriverFile32;
        // The built-in names serve when InitializeXDrivers has stored none.
        const char *file = named ? named : (g_busgate.IsNativeX64 ? "zebi2c64.sys" : "zebi2c.sys");
        const char *sep = folder[n - 1] == '\\' ? "" : "\\";
        char full[SMB_DRIVER_PATH_CAPACITY];
        int w = snprintf(full, sizeof full, "%s%s%s", folder, sep, file);
        // snprintf returns the length without the zero, so a length equal to either capacity is
        // already one too long. Checking both before the copy keeps a cut-off path from reaching
        // the caller.
        if (w < 0 || static_cast<size_t>(w) >= sizeof full || static_cast<size_t>(w) >= capacity)
            e = SMB_ERROR_FILENAME_EXCED_RANGE;
        else
            memcpy(destination, full, static_cast<size_t>(w) + 1);
    }
    return e;
}

// Creates the service through a short-lived manager handle. A service that already exists is a
// success with SMB_ERROR_SERVICE_EXISTS as the last error, and this function leaves its settings
// as they were, even when the binary path differs.
static bool InstallMyService(const char *name, const char *display, const char *binaryPath)
{
    uint32_t e = 0, harmless = 0;
    OsHandle scm = nullptr, svc = nullptr;
    if (!name || !binaryPath) {
        ReportFailure(SMB_ERROR_INVALID_PARAMETER,
                      "InstallMyService - ServiceName and BinaryPathName are required parameters");
        e = SMB_ERROR_INVALID_PARAMETER;
    } else {
        scm = os().service->openManager();
        if (!scm) {
            e = lastError();
            ReportFailure(static_cast<int32_t>(e), "InstallMyService - OpenSCManager");
        }
        if (e == 0) {
            svc = os().service->createDriverService(scm, name, display, binaryPath);
            if (!svc)
                e = passOver(lastError(),
                             { SMB_ERROR_SERVICE_EXISTS, SMB_ERROR_SERVICE_EXISTS,
                               "InstallMyService - service already exists. Continuing without error",
                               "InstallMyService - CreateService" },
                             &harmless);
        }
    }
    // Both handles are closed before finish, which sets the last error, so closing cannot disturb
    // what the caller reads.
    if (svc)
        os().service->close(svc);
    if (scm)
        os().service->close(scm);
    return finish(e, harmless);
}

bool InstallXDriverFile(const char *binaryFile)
{
    bool ok = false;
    if (!binaryFile || !*binaryFile) {
        ReportFailure(SMB_ERROR_INVALID_PARAMETER,
                      "InstallXDriverFile - BinaryFile is a required parameter");
        ok = finish(SMB_ERROR_INVALID_PARAMETER);
    } else {
        ok = InstallMyService(g_busgate.DriverService, g_busgate.DriverService, binaryFile);
    }
    return ok;
}

// Uses the given path as it is, or builds one beside the library when it is null or empty. If the
// module is "C:\app\busgate.dll", cutting at the last backslash leaves "C:\app", and the image
// becomes "C:\app\zebi2c.sys", or the 64-bit name on x64.
bool InstallXDriver(const char *path)
{
    uint32_t e = 0;
    const char *image = path;
    char binary[261 + 64];
    memset(binary, 0, sizeof binary);
    if (!path || !*path) {
        OsHandle module = os().system->moduleHandle(g_busgate.DriverDLL);
        if (!module) {
            e = lastError();
            ReportFailure(static_cast<int32_t>(e), "InstallXDriver - GetModuleHandle");
        }
        char full[261];
        memset(full, 0, sizeof full);
        // The buffer has 261 zeroed bytes and only 260 are offered, so the last one stays zero and
        // strrchr has an end to find.
        if (e == 0 && os().system->moduleFileName(module, full, 260) == 0) {
            e = lastError();
            ReportFailure(static_cast<int32_t>(e), "InstallXDriver - GetModuleFileName");
        }
        char *slash = strrchr(full, '\\');
        if (slash)
            *slash = '\0';
        const char *file = g_busgate.IsNativeX64 ? g_busgate.DriverFile64 : g_busgate.DriverFile32;
        snprintf(binary, sizeof binary, "%s\\%s", full, file ? file : "");
        image = binary;
    }
    // InstallXDriverFile leaves its cause as the last error, so it has to be read before anything
    // else runs.
    if (e == 0 && !InstallXDriverFile(image)) {
        e = lastError();
        ReportFailure(static_cast<int32_t>(e), "InstallXDriver - InstallXDriverFile");
    }
    // An existing service (1073) is no news to the caller.
    return finish(e);
}

// On failure *scm may already be open while *svc is null, so callers pass both to
// CloseServiceHandles whatever the result. With a null argument neither is written, which is why
// callers start them at null.
static bool OpenServiceHandles(OsHandle *scm, OsHandle *svc)
{
    uint32_t e = 0;
    if (!scm || !svc) {
        ReportFailure(SMB_ERROR_INVALID_PARAMETER,
                      "OpenServiceHandles - HSCManager and HService are required parameters");
        e = SMB_ERROR_INVALID_PARAMETER;
    } else {
        *svc = nullptr;
        *scm = os().service->openManager();
        if (!*scm) {
            e = lastError();
            ReportFailure(static_cast<int32_t>(e), "OpenServiceHandles - OpenSCManager");
        }
        if (e == 0) {
            *svc = os().service->openService(*scm, g_busgate.DriverService);
            if (!*svc) {
                e = lastError();
                ReportFailure(static_cast<int32_t>(e), "OpenServiceHandles - OpenService");
            }
        }
    }
    return finish(e);
}

// Null handles are skipped, so this also cleans up after a partial open. The service goes before
// the manager it was opened from.
static void CloseServiceHandles(OsHandle scm, OsHandle svc)
{
    if (svc)
        os().service->close(svc);
    if (scm)
        os().service->close(scm);
}

// The answer has three forms: true; false with last error 0, meaning the service is absent; and
// false with a code, meaning the lookup itself failed. StartXDriver depends on the difference,
// since it installs only in the second case.
bool IsXDriverInstalled(void)
{
    OsHandle scm = nullptr, svc = nullptr;
    bool installed = OpenServiceHandles(&scm, &svc);
    uint32_t e = 0;
    if (!installed)
        e = passOver(lastError(),
                     { SMB_ERROR_SERVICE_DOES_NOT_EXIST, 0,
                       "IsXDriverInstalled - OpenServiceHandles - service not installed. "
                       "Continuing without error.",
                       "IsXDriverInstalled - OpenServiceHandles" },
                     nullptr);
    CloseServiceHandles(scm, svc);
    setLastError(e);
    return installed && e == 0;
}

// Any state other than stopped counts as started, including one that is still starting or
// stopping. A missing service gives false, but unlike in IsXDriverInstalled it is reported and
// left as the last error.
bool IsXDriverStarted(void)
{
    OsHandle scm = nullptr, svc = nullptr;
    bool started = false;
    uint32_t e = 0;
    if (!OpenServiceHandles(&scm, &svc)) {
        e = lastError();
        ReportFailure(static_cast<int32_t>(e), "IsXDriverStarted - OpenServiceHandles");
    }
    if (e == 0) {
        uint32_t state = 0;
        if (!os().service->queryState(svc, &state)) {
            e = lastError();
            ReportFailure(static_cast<int32_t>(e), "IsXDriverStarted - QueryServiceStatus");
        } else {
            started = state != SMB_SERVICE_STOPPED;
        }
    }
    CloseServiceHandles(scm, svc);
    setLastError(e);
    return started && e == 0;
}

// The shared semaphore, opened or created once and kept for the process's
// life. Only the creator asks for the rights to write its DACL.
static OsHandle sharedSemaphore(bool create, uint32_t *error)
{
    // Returns the cached handle without another system call once there is one. Without a handle
    // *error tells why: no name has been set, or opening or creating failed. With `create` false a
    // missing semaphore is not made, so StopXDriver cannot bring one into being.
    BusgateState &g = g_busgate;
    *error = 0;
    if (!g.Semaphore && !g.DLLSemaphore)
        *error = SMB_ERROR_INVALID_PARAMETER;
    if (!g.Semaphore && g.DLLSemaphore) {
        g.Semaphore = os().sync->openSemaphore(g.DLLSemaphore, SMB_SEMAPHORE_SHARE_RIGHTS);
        if (!g.Semaphore && create) {
            // The count begins at 0 because each start adds its own unit with release; 1000 is the
            // most that can be outstanding together.
            g.Semaphore = os().sync->createSemaphore(g.DLLSemaphore, 0, 1000,
                                                     SMB_SEMAPHORE_SHARE_RIGHTS |
                                                         SMB_READ_CONTROL | SMB_WRITE_DAC);
            if (!g.Semaphore)
                *error = lastError();
            else if (!AddWorldPermissionToSemaphore(g.Semaphore))
                *error = lastError();
        } else if (!g.Semaphore) {
            *error = lastError();
        }
    }
    return g.Semaphore;
}

// Counts the start first, then installs the service if it is absent, then starts it. An already
// running service is a success with that code as the last error. The unit added at the beginning
// is taken back if a later step fails, so the shared count covers starts that succeeded.
bool StartXDriver(const char *path)
{
    uint32_t e = 0, harmless = 0;
    bool counted = false;
    OsHandle scm = nullptr, svc = nullptr;
    OsHandle sem = sharedSemaphore(true, &e);
    if (e == 0) {
        if (os().sync->release(sem, 1, nullptr))
            counted = true;
        else
            e = lastError();
    }
    // Any process may fill the semaphore or make it first with a small
    // maximum; an open's start does not depend on its count.
    if (e != 0 && g_busgate.OpenStarting)
        e = 0;
    // False with last error 0 means not installed, and only then is the installation tried; any
    // other code is a failed lookup and ends the start.
    if (e == 0 && !IsXDriverInstalled()) {
        e = lastError();
        if (e != 0) {
            ReportFailure(static_cast<int32_t>(e), "StartXDriver - IsDriverInstalled");
        } else if (!InstallXDriver(path)) {
            e = lastError();
            ReportFailure(static_cast<int32_t>(e), "StartXDriver - InstallDriver");
        }
    }
    if (e == 0 && !OpenServiceHandles(&scm, &svc)) {
        e = lastError();
        ReportFailure(static_cast<int32_t>(e), "StartXDriver - OpenServiceHandles");
    }
    // The mark is held only when this call really started the service. When it was running
    // already, somebody else did, and the mark is left alone.
    if (e == 0) {
        if (os().service->start(svc))
            holdServiceMark(MARK_STARTED);
        else
            e = passOver(lastError(),
                         { SMB_ERROR_SERVICE_ALREADY_RUNNING, 0,
                           "StartXDriver - StartService - service is already started. "
                           "Continuing without error.",
                           "StartXDriver - StartService" },
                         &harmless);
    }
    CloseServiceHandles(scm, svc);
    // The zero timeout keeps this from blocking if another process has used up the unit in the
    // meantime. ProgramStarts grows only for a unit that was added and kept, so it is this
    // process's share of the count.
    if (e != 0 && counted)
        os().sync->wait(sem, 0);
    else if (counted)
        g_busgate.ProgramStarts++;
    return finish(e, harmless);
}

// Returns what remains of the error. *stopped becomes true only when the stop control was
// accepted; a service that was already stopped gives 0 with its code in *harmless and *stopped
// unchanged. The caller must set both beforehand.
uint32_t sendStopControl(uint32_t *harmless, bool *stopped)
{
    OsHandle scm = nullptr, svc = nullptr;
    uint32_t e = 0;
    if (!OpenServiceHandles(&scm, &svc)) {
        e = lastError();
        ReportFailure(static_cast<int32_t>(e), "StopXDriver - OpenServiceHandles");
    }
    if (e == 0) {
        if (os().service->stop(svc))
            *stopped = true;
        else
            e = passOver(lastError(),
                         { SMB_ERROR_SERVICE_NOT_ACTIVE, 0,
                           "StopXDriver - ControlService - service already stopped. "
                           "Continuing without error.",
                           "StopXDriver - ControlService" },
                         harmless);
    }
    CloseServiceHandles(scm, svc);
    return e;
}

// Each call takes one unit from the shared count, and the stop control is considered only when
// none is left. After two starts by one process, the first call lowers the count from 2 to 1 and
// the second to 0, which sets StopOwed if the started mark is held. A third call finds nothing to
// take and stops the service itself or leaves that to the last user.
bool StopXDriver(void)
{
    uint32_t e = 0, harmless = 0;
    OsHandle sem = sharedSemaphore(false, &e);
    // No semaphore means there is no count to work from, so the call succeeds and the service is
    // left as it is.
    if (!sem) {
        ReportFailure(0, "Semaphore not available. Continuing without error.");
        e = 0;
    } else {
        bool stopped = false;
        // A timeout of 0 turns the wait into a test: it takes a unit if there is one and otherwise
        // returns at once.
        uint32_t w = os().sync->wait(sem, 0);
        BusgateState &g = g_busgate;
        if (w == SMB_WAIT_OBJECT_0) {
            e = 0;
            // The program's last own start of a service busgate started:
            // its unload stops it as the last live user, as a close would.
            if (g.ProgramStarts > 0 && --g.ProgramStarts == 0 && g.StartedMark)
                g.StopOwed = true;
        } else if (w == SMB_WAIT_TIMEOUT) {
            // Every start counted anywhere is used up; the next run is not ours.
            g.ProgramStarts = 0;
            // Cleared before the decision below, so a debt from an earlier stop does not linger;
            // oweStopToLastUser is called again only if the stop has to be left to others.
            g.StopOwed = false;
            // Never under another process's open channel, nor unserialised:
            // the last live user stops it at its close or unload.
            if (anotherUserAlive() || !serviceLockHeld()) {
                if (!serviceLockHeld())
                    Trace("SMB_DLL - StopDriver - service lock not held: the stop is left to the last user");
                oweStopToLastUser();
            } else {
                // Reached only with the service lock held and no other user alive, so no other
                // process's channel loses its driver.
                e = sendStopControl(&harmless, &stopped);
            }
            // An already stopped service leaves this flag false, and the started mark is then not
            // dropped here.
            if (stopped)
                dropServiceMark(MARK_STARTED);
        } else {
            e = lastError();
            ReportFailure(static_cast<int32_t>(e), "StopXDriver - WaitForSingleObject");
        }
    }
    return finish(e, harmless);
}

// Takes back up to n units without blocking. When the count is lower than n, the remaining waits
// just time out, and their results are ignored. Without a semaphore handle nothing happens.
// ProgramStarts is not changed here, so a caller that needs it lowered must do that itself.
void takeBackCounts(uint32_t n)
{
    for (uint32_t i = 0; i < n && g_busgate.Semaphore; ++i)
        os().sync->wait(g_busgate.Semaphore, 0);
}

// Requires the service lock; without it the result is SMB_ERROR_BUSY and the service is not
// touched. A service that is absent or already marked for deletion counts as removed, with that
// condition left as the last error.
bool RemoveXDriver(void)
{
    uint32_t e = 0, harmless = 0;
    OsHandle scm = nullptr, svc = nullptr;
    bool nothingToDelete = false;
    if (!serviceLockHeld()) {
        Trace("SMB_DLL - RemoveDriver - service lock not held: the service is not removed");
        e = SMB_ERROR_BUSY;
    } else if (IsXDriverStarted() && !StopXDriver()) {
        // A true result from StopXDriver does not prove that the service has stopped, since it may
        // only have taken one unit or left the stop to the last user. The deletion below goes
        // ahead in those cases too.
        e = lastError();
        ReportFailure(static_cast<int32_t>(e), "RemoveXDriver - StopXDriver");
    }
    if (e == 0 && !OpenServiceHandles(&scm, &svc)) {
        e = passOver(lastError(),
                     { SMB_ERROR_SERVICE_DOES_NOT_EXIST, 0,
                       "RemoveXDriver - OpenServiceHandles - service not installed. "
                       "Continuing without error.",
                       "RemoveXDriver - OpenServiceHandles" },
                     &harmless);
        // Separates "already gone" from "opened": both have e at 0, but in the first svc is null
        // and must not reach remove.
        nothingToDelete = e == 0;
    }
    if (e == 0 && !nothingToDelete && !os().service->remove(svc))
        e = passOver(lastError(),
                     { SMB_ERROR_SERVICE_MARKED_FOR_DELETE, 0,
                       "RemoveXDriver - DeleteService - service delete is pending. "
                       "Continuing without error.",
                       "RemoveXDriver - DeleteService" },
                     &harmless);
    CloseServiceHandles(scm, svc);
    return finish(e, harmless);
}

// Adds an entry for everyone, limited to SMB_SEMAPHORE_SHARE_RIGHTS, to the semaphore's existing
// DACL, so that other accounts can open it. The handle needs the rights to read and write the
// DACL, which sharedSemaphore requests when it creates one. Each stage runs only while e is 0, and
// a failure skips to the shared cleanup at the end.
bool AddWorldPermissionToSemaphore(OsHandle semaphore)
{
    const SmbSyncOps &s = *os().sync;
    uint32_t e = 0;
    void *sid = nullptr, *newAcl = nullptr;
    SmbDaclInfo info = { nullptr, nullptr, 0, 0 };
    // A call that failed without giving a code would otherwise leave e at 0 and pass for success,
    // so 0 becomes SMB_ERROR_INVALID_DATA. The report still gets the original code and then shows
    // the text alone.
    auto fail = [&e](uint32_t code, const char *text) {
        e = code != 0 ? code : static_cast<uint32_t>(SMB_ERROR_INVALID_DATA);
        ReportFailure(static_cast<int32_t>(code), text);
    };
    if (!semaphore)
        fail(SMB_ERROR_INVALID_PARAMETER, "AddWorldPermissionToSemaphore");
    else if (!s.allocateWorldSid(&sid))
        fail(lastError(), "AddWorldPermissionToSemaphore - AllocateAndInitializeSid");
    else if (!sid)
        fail(SMB_ERROR_INVALID_DATA,
             "AddWorldPermissionToSemaphore - AllocateAndInitializeSid returned null pointers");
    else if (!s.isValidSid(sid))
        fail(SMB_ERROR_INVALID_DATA,
             "AddWorldPermissionToSemaphore - AllocateAndInitializeSid returned an invalid SID");
    if (e == 0) {
        // From here on the calls return their code directly, so the last error is not consulted.
        uint32_t rc = s.getDacl(semaphore, &info);
        if (rc != 0)
            fail(rc, "AddWorldPermissionToSemaphore - GetSecurityInfo");
        else if (!info.descriptor)
            fail(SMB_ERROR_INVALID_DATA,
                 "AddWorldPermissionToSemaphore - GetSecurityInfo returned null pointers");
        // No DACL at all admits everyone with every right: the new entry
        // becomes the whole DACL. An empty one admits no one; never widened.
        else if (info.dacl && (!info.valid || info.aceCount == 0))
            fail(SMB_ERROR_INVALID_DATA,
                 "AddWorldPermissionToSemaphore - GetSecurityInfo returned an invalid DACL");
    }
    if (e == 0) {
        uint32_t rc = s.grantInAcl(sid, SMB_SEMAPHORE_SHARE_RIGHTS, info.dacl, &newAcl);
        if (rc != 0)
            fail(rc, "AddWorldPermissionToSemaphore - SetEntriesInAcl");
        else if (!newAcl)
            fail(SMB_ERROR_INVALID_DATA,
                 "AddWorldPermissionToSemaphore - SetEntriesInAcl - returned null pointer");
        else if (!s.isValidAcl(newAcl))
            fail(SMB_ERROR_INVALID_DATA,
                 "AddWorldPermissionToSemaphore - SetEntriesInAcl - returned an invalid DACL");
    }
    if (e == 0) {
        // The semaphore is changed only at this last stage, after the new list has passed its
        // check; an earlier failure leaves its DACL as it was.
        uint32_t rc = s.setDacl(semaphore, newAcl);
        if (rc != 0)
            fail(rc, "AddWorldPermissionToSemaphore - SetSecurityInfo");
    }
    // This cleanup runs on every path, so the pointers of stages that were not reached are still
    // null here. info.dacl is not released by itself: GetSecurityInfo hands it out as a pointer
    // into the descriptor, which also means the descriptor must outlive grantInAcl.
    s.freeLocal(newAcl);
    s.freeLocal(info.descriptor);
    s.freeSid(sid);
    return finish(e);
}
