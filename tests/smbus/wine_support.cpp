/*
 * Gives the Wine tests a view of the real system from outside the library: trace output, service,
 * registry, semaphore and child processes. DebugCapture starts a viewer process that writes this
 * process's traces to a temporary file as hex lines, and take() reads that file back from where
 * the last call stopped. The service helpers each open and close their own manager and service
 * handles, so no handle of theirs keeps a deleted service alive. startProgram hands a process
 * handle to its caller, and waitProgram consumes it.
 */
#include "wine_support.h"
#include "../support/lost_start.h"

#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <utility>

DebugCapture::DebugCapture()
{
    char temp[MAX_PATH] = { 0 };
    GetTempPathA(MAX_PATH - 32, temp);
    char name[MAX_PATH + 64];
    snprintf(name, sizeof name, "%sbusgate_dbwin_%lu.txt", temp, GetCurrentProcessId());
    file_ = name;
    // Process ids get reused, so a file left by an earlier run could carry the same name.
    DeleteFileA(name);
    snprintf(name, sizeof name, "zt.dbwin.ready.%lu", GetCurrentProcessId());
    // Made before the viewer starts: the viewer opens this same event by name, and as it is
    // manual-reset its signal stays set even if it comes before the wait.
    HANDLE ready = CreateEventA(NULL, TRUE, FALSE, name);
    char pid[16];
    snprintf(pid, sizeof pid, "%lu", GetCurrentProcessId());
    HANDLE viewer = startProgram(std::string("\"") + DBWIN_MONITOR + "\" " + pid + " \"" + file_ + "\"");
    if (viewer)
        CloseHandle(viewer);
    WaitForSingleObject(ready, 20000);
    CloseHandle(ready);
}

// Turns 48690d0a into Hi and a line end. An odd last digit is dropped.
static std::string unhex(const std::string &line)
{
    std::string text;
    for (size_t i = 0; i + 1 < line.size(); i += 2)
        text += static_cast<char>(strtoul(line.substr(i, 2).c_str(), NULL, 16));
    return text;
}

// Polls the file every 10 ms, up to 2000 times, until the marker is the last complete line. No
// other thread may trace meanwhile, since a line after the marker hides it. If the marker never
// shows, the lines read so far are returned but not consumed, so the next call sees them again.
std::vector<std::string> DebugCapture::take()
{
    // A marker of our own: once it is in the file, every earlier line is too.
    char marker[64];
    snprintf(marker, sizeof marker, "busgate-test-marker-%u", ++marker_);
    OutputDebugStringA(marker);
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) {
        lines.clear();
        FILE *f = fopen(file_.c_str(), "rb");
        if (f) {
            std::string all;
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                all.append(buf, n);
            fclose(f);
            size_t at = consumed_, nl;
            // Only lines with their newline are taken; one still being written waits for the next
            // round.
            while ((nl = all.find('\n', at)) != std::string::npos) {
                lines.push_back(unhex(all.substr(at, nl - at)));
                at = nl + 1;
            }
            if (!lines.empty() && lines.back() == marker) {
                consumed_ = at;
                lines.pop_back();
                return lines;
            }
        }
        Sleep(10);
    }
    return lines;
}

// Sets *scm in every case, so callers can leave it uninitialized. The manager may be open while
// the result is null, which is why they close the two separately.
static SC_HANDLE openZebi(SC_HANDLE *scm)
{
    *scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    return *scm ? OpenServiceA(*scm, "ZEBI2C", SERVICE_ALL_ACCESS) : NULL;
}

DWORD serviceState(void)
{
    SC_HANDLE scm, svc = openZebi(&scm);
    // No service state has the value 0, so it can stand for a missing service; a failed open or
    // query gives it too.
    DWORD state = 0;
    SERVICE_STATUS st;
    if (svc && QueryServiceStatus(svc, &st))
        state = st.dwCurrentState;
    if (svc)
        CloseServiceHandle(svc);
    if (scm)
        CloseServiceHandle(scm);
    return state;
}

std::string serviceImagePath(void)
{
    SC_HANDLE scm, svc = openZebi(&scm);
    std::string path;
    if (svc) {
        DWORD need = 0;
        // With no buffer the call fails but reports the size needed. The extra byte below keeps
        // the buffer from being empty when even that fails.
        QueryServiceConfigA(svc, NULL, 0, &need);
        std::vector<char> buf(need + 1);
        QUERY_SERVICE_CONFIGA *cfg = reinterpret_cast<QUERY_SERVICE_CONFIGA *>(buf.data());
        if (QueryServiceConfigA(svc, cfg, need, &need) && cfg->lpBinaryPathName)
            path = cfg->lpBinaryPathName;
        CloseServiceHandle(svc);
    }
    if (scm)
        CloseServiceHandle(scm);
    return path;
}

void deleteParameters(void)
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\ZEBI2C\\Parameters");
}

void removeServiceHard(void)
{
    deleteParameters();
    SC_HANDLE scm, svc = openZebi(&scm);
    if (svc) {
        SERVICE_STATUS st;
        ControlService(svc, SERVICE_CONTROL_STOP, &st);
        DeleteService(svc);
        // DeleteService only marks the service; it goes away once it has stopped and its last
        // handle is closed, so this must come before the wait below, which lasts about 5 seconds
        // at most.
        CloseServiceHandle(svc);
    }
    if (scm)
        CloseServiceHandle(scm);
    for (int i = 0; i < 100 && serviceState() != 0; ++i)
        Sleep(50);
}

// Windows has no call to read a count, so this releases one unit, notes the count before it, and
// takes the unit back: 1 becomes 2, then 1 again. For that moment another waiter could take the
// extra unit. A refused release leaves -1.
long semaphoreCount(void)
{
    HANDLE h = OpenSemaphoreA(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE,
                              "Zantor_DLL_Semaphore_ZEBI2C");
    if (!h)
        return -1;
    LONG previous = -1;
    if (ReleaseSemaphore(h, 1, &previous))
        WaitForSingleObject(h, 0);
    CloseHandle(h);
    return previous;
}

static void deleteInBothViews(const char *key)
{
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY, 0);
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY, 0);
}

// The view is a KEY_WOW64 flag added to the access rights, and OWN_VIEW adds nothing. Failures are
// silent, so a test notices them only by the missing value.
static void setValue(const char *key, const char *name, DWORD type, const void *data, DWORD size,
                     RegistryView view)
{
    HKEY k;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, NULL, 0, KEY_ALL_ACCESS | view, NULL, &k,
                        NULL) == 0) {
        RegSetValueExA(k, name, 0, type, static_cast<const BYTE *>(data), size);
        RegCloseKey(k);
    }
}

void setDebugValue(bool on, RegistryView view)
{
    if (on) {
        DWORD zero = 0; // its content does not matter, 0 enables too
        setValue("SOFTWARE\\Zantor\\SMBus", "Debug", REG_DWORD, &zero, sizeof zero, view);
    } else {
        deleteInBothViews("SOFTWARE\\Zantor\\SMBus");
    }
}

void setPathValue(const char *folder, RegistryView view)
{
    if (!folder)
        deleteInBothViews("Software\\ZEBI2C");
    else
        setValue("Software\\ZEBI2C", "Path", REG_SZ, folder, static_cast<DWORD>(strlen(folder) + 1),
                 view);
}

bool startServiceOutside(void)
{
    // The values detection would write for the test machine's controller.
    const std::pair<const char *, DWORD> parameters[] = {
        { "Chipset", 3 }, { "VID", 0x8086 }, { "DID", 0x24D3 }, { "Func", 3 } };
    // Written before the service is started, so the values are in place when the driver loads.
    for (const auto &p : parameters)
        setValue("SYSTEM\\CurrentControlSet\\Services\\ZEBI2C\\Parameters", p.first, REG_DWORD,
                 &p.second, sizeof p.second, OWN_VIEW);
    std::string image = libraryFolder() + "\\zebi2c64.sys";
    SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE svc = scm ? CreateServiceA(scm, "ZEBI2C", "ZEBI2C", SERVICE_ALL_ACCESS,
                                         SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                         SERVICE_ERROR_IGNORE, image.c_str(), NULL, NULL, NULL,
                                         NULL, NULL)
                        : NULL;
    // An existing ZEBI2C makes the create fail, and so the result false; call removeServiceHard
    // first.
    bool ok = svc && StartServiceA(svc, 0, NULL);
    if (svc)
        CloseServiceHandle(svc);
    if (scm)
        CloseServiceHandle(scm);
    return ok && serviceState() == SERVICE_RUNNING;
}

bool parameterValue(const char *name, DWORD *value)
{
    DWORD size = sizeof *value;
    // The type filter makes a value of another type fail like a missing one.
    return RegGetValueA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\ZEBI2C\\Parameters",
                        name, RRF_RT_REG_DWORD, NULL, value, &size) == 0;
}

std::string libraryFolder(void)
{
    char path[MAX_PATH] = { 0 };
    // The library must be loaded: a null module handle would name the test program instead. The
    // folder is returned without a closing backslash.
    GetModuleFileNameA(GetModuleHandleA("busgate.dll"), path, MAX_PATH - 1);
    std::string s(path);
    return s.substr(0, s.rfind('\\'));
}

HANDLE startProgram(const std::string &commandLine)
{
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    // CreateProcessA takes a non-const command line, so it gets a writable copy with its
    // terminator.
    std::vector<char> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back('\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A rare launch failure under Wine: one retry.
        if (CreateProcessA(NULL, cmd.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
            CloseHandle(pi.hThread);
            return pi.hProcess;
        }
    }
    // Reached only after both attempts failed. If this call returns, the null result makes
    // waitProgram give -1.
    exitOnLostStart(GetLastError());
    return NULL;
}

// Closes the handle on timeout as well, so call it once per process. A program that runs past the
// limit is not ended; the result is then -1.
long waitProgram(HANDLE process, DWORD ms)
{
    if (!process)
        return -1;
    long code = -1;
    if (WaitForSingleObject(process, ms) == WAIT_OBJECT_0) {
        DWORD c = 0;
        GetExitCodeProcess(process, &c);
        code = static_cast<long>(c);
    }
    CloseHandle(process);
    return code;
}

// The first call blocks until the viewer listens, for up to 20 seconds.
DebugCapture &debugCapture(void)
{
    // One viewer per process; it ends with the process.
    static DebugCapture *capture = new DebugCapture;
    return *capture;
}
