// After an update: ask, and on Yes restart Windows. Nothing here changes
// the run's return code; failures show only as verbose lines.
#include "kesta_internal.h"

namespace kesta {

namespace {
const RestartOps *g_restart = nullptr;
}

const RestartOps *restartOps()
{
    return g_restart ? g_restart : platformRestart();
}

void offerRestart(const Run &run)
{
    const RestartOps *ops = restartOps();
    fflush(stdout);
    int answer = ops->ask("System must reboot before changes take effect.\n"
                          "Close all applications before rebooting\n"
                          "Reboot now?",
                          "Information");
    if (answer == RESTART_ANSWER_NO_USER32)
        run.diag("USER32.dll could not be loaded: no restart was offered.\n");
    if (answer != RESTART_ANSWER_YES)
        return;

    run.diag("System is NT - Need to adjust privileges");
    RestartPrivilege privilege = ops->enableShutdownPrivilege();
    if (privilege == RESTART_PRIVILEGE_NO_TOKEN)
        run.diag("OpenProcessToken Failed");
    if (privilege != RESTART_PRIVILEGE_ENABLED)
        run.diag("SetPrivilege failed");

    run.diag("Calling ExitWindowsEx....\n");
    fflush(stdout);
    if (!ops->exitWindows(RESTART_EWX_REBOOT, 4))
        run.diag("ExitWindowsEx failed\n");
}

} // namespace kesta

void kestaSetRestart(const RestartOps *ops)
{
    kesta::g_restart = ops;
}
