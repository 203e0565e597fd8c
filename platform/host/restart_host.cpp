// Stand-in for the restart on the host: nothing is shown and nothing
// restarts. Environment variables choose the answers, and every call is
// appended to a log file so that scripts can see how far a run got:
//   VORNEL_RESTART_ANSWER     yes | no (unset: no box could be shown)
//   VORNEL_RESTART_PRIVILEGE  ok | notoken | fail (unset: ok)
//   VORNEL_RESTART_EXIT       ok | fail (unset: ok)
//   VORNEL_RESTART_LOG        file that receives one line per call
#include "restart.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *setting(const char *name, const char *fallback)
{
    const char *v = getenv(name);
    return v && *v ? v : fallback;
}

static void logCall(const char *line)
{
    const char *path = getenv("VORNEL_RESTART_LOG");
    if (!path || !*path)
        return;
    FILE *f = fopen(path, "a");
    if (!f)
        return;
    fputs(line, f);
    fclose(f);
}

static int hostAsk(const char *text, const char *caption)
{
    (void)text;
    char line[128];
    snprintf(line, sizeof line, "MessageBoxA %s\n", caption);
    logCall(line);
    const char *answer = setting("VORNEL_RESTART_ANSWER", "");
    if (strcmp(answer, "yes") == 0)
        return RESTART_ANSWER_YES;
    if (strcmp(answer, "no") == 0)
        return RESTART_ANSWER_NO;
    return -1;
}

static RestartPrivilege hostEnableShutdownPrivilege(void)
{
    logCall("SeShutdownPrivilege\n");
    const char *how = setting("VORNEL_RESTART_PRIVILEGE", "ok");
    if (strcmp(how, "notoken") == 0)
        return RESTART_PRIVILEGE_NO_TOKEN;
    if (strcmp(how, "fail") == 0)
        return RESTART_PRIVILEGE_FAILED;
    return RESTART_PRIVILEGE_ENABLED;
}

static int hostExitWindows(uint32_t flags, uint32_t reason)
{
    char line[64];
    snprintf(line, sizeof line, "ExitWindowsEx %lu %lu\n", (unsigned long)flags, (unsigned long)reason);
    logCall(line);
    return strcmp(setting("VORNEL_RESTART_EXIT", "ok"), "fail") != 0;
}

static const RestartOps kHostRestart = {hostAsk, hostEnableShutdownPrivilege, hostExitWindows};

const RestartOps *platformRestart(void)
{
    return &kHostRestart;
}
