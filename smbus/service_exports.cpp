// The seven service exports.
#include "busgate_internal.h"

#include <string.h>

// Each export takes the service lock, traces its entry, passes the work to the matching X function
// and turns the bool into 1 or 0 with a closing trace. InstallDriver and StartDriver look up a
// driver path first. StopDriver and RemoveDriver call SysSMBClose before the work and leaveIfDone
// after it. StartDriver can also register the process as a user, so that other processes find it
// alive when they decide on a stop.
static int32_t exitTrace(bool ok, const char *yes, const char *no)
{
    Trace(ok ? yes : no);
    return ok ? 1 : 0;
}

extern "C" {

int32_t BUSGATE_CALL InstallDriver(void)
{
    // Declared first, so it is destroyed last, after the closing trace. Its destructor restores
    // the last error, so unlocking does not hide the code of a failed call.
    ServiceGuard guard;
    Trace("SMB_DLL ===>>> InstallDriver");
    char path[SMB_DRIVER_PATH_CAPACITY];
    memset(path, 0, sizeof path);
    // Zero counts as success; otherwise nullptr is passed on instead of the buffer.
    bool havePath = GetDriverPath(path, sizeof path) == 0;
    return exitTrace(InstallXDriver(havePath ? path : nullptr),
                     "SMB_DLL <<<=== InstallDriver returned TRUE",
                     "SMB_DLL <<<=== InstallDriver returned FALSE");
}

int32_t BUSGATE_CALL InstallDriverFile(const char *binaryFile)
{
    ServiceGuard guard;
    Trace("SMB_DLL ===>>> InstallDriverFile");
    return exitTrace(InstallXDriverFile(binaryFile), "SMB_DLL <<<=== InstallDriverFile returned TRUE",
                     "SMB_DLL <<<=== InstallDriverFile returned FALSE");
}

int32_t BUSGATE_CALL IsDriverInstalled(void)
{
    ServiceGuard guard;
    Trace("SMB_DLL ===>>> IsDriverInstalled");
    return exitTrace(IsXDriverInstalled(), "SMB_DLL <<<=== IsDriverInstalled returned TRUE",
                     "SMB_DLL <<<=== IsDriverInstalled returned FALSE");
}

int32_t BUSGATE_CALL IsDriverStarted(void)
{
    ServiceGuard guard;
    Trace("SMB_DLL ===>>> IsDriverStarted");
    return exitTrace(IsXDriverStarted(), "SMB_DLL <<<=== IsDriverStarted returned TRUE",
                     "SMB_DLL <<<=== IsDriverStarted returned FALSE");
}

int32_t BUSGATE_CALL StartDriver(void)
{
    ServiceGuard guard;
    Trace("SMB_DLL ===>>> StartDriver");
    char path[SMB_DRIVER_PATH_CAPACITY];
    memset(path, 0, sizeof path);
    bool havePath = GetDriverPath(path, sizeof path) == 0;
    int32_t result = 0;
    // Without a supported controller there is no start request and no exit trace.
    if (!FoundChipset()) {
        ReportFailure(static_cast<int32_t>(lastError()), "SMB_DLL - StartDriver - FoundChipset");
    } else {
        bool ok = StartXDriver(havePath ? path : nullptr);
        // A program's counted start makes its process a user until it is
        // counted out; an open is one already.
        if (ok && g_busgate.ProgramStarts > 0 && !g_busgate.OpenStarting) {
            // becomeUser sets an error when no user slot is free. The start itself succeeded, so
            // its last error is put back.
            uint32_t saved = lastError();
            becomeUser();
            adoptServiceMarks();
            setLastError(saved);
        }
        // Must follow becomeUser, which opens the flag cleared here: with no OwedFlag held the
        // call does nothing.
        if (ok)
            startSupersedesOwedStop();
        result = exitTrace(ok, "SMB_DLL <<<=== StartDriver returned TRUE",
                           "SMB_DLL <<<=== StartDriver returned FALSE");
    }
    return result;
}

int32_t BUSGATE_CALL StopDriver(void)
{
    ServiceGuard guard;
    Trace("SMB_DLL ===>>> StopDriver");
    SysSMBClose();
    bool ok = StopXDriver();
    // Must follow the stop: leaveIfDone drops the marks that show whether the service is
    // busgate's. It keeps them while a start is counted or a stop is owed.
    leaveIfDone();
    return exitTrace(ok, "SMB_DLL <<<=== StopDriver returned TRUE",
                     "SMB_DLL <<<=== StopDriver returned FALSE");
}

int32_t BUSGATE_CALL RemoveDriver(void)
{
    ServiceGuard guard;
    Trace("SMB_DLL ===>>> RemoveDriver");
    SysSMBClose();
    bool ok = RemoveXDriver();
    leaveIfDone();
    return exitTrace(ok, "SMB_DLL <<<=== RemoveDriver returned TRUE",
                     "SMB_DLL <<<=== RemoveDriver returned FALSE");
}

} // extern "C"
