// Restarting Windows after an update: the Yes/No question, the shutdown
// privilege of the process token, and the restart request. The Windows
// build is the real one; the host build stands in for the box and the
// restart (docs/kesta.md). Tests may hand kesta a table of their own.
#pragma once

#include <stdint.h>

// Answers of the question, as MessageBoxA gives them.
#define RESTART_ANSWER_YES 6
#define RESTART_ANSWER_NO 7
// No box: USER32, which shows it, could not be loaded.
#define RESTART_ANSWER_NO_USER32 (-2)

// Outcome of enabling the shutdown privilege.
enum RestartPrivilege {
    RESTART_PRIVILEGE_ENABLED = 0,
    RESTART_PRIVILEGE_NO_TOKEN = 1, // OpenProcessToken failed
    RESTART_PRIVILEGE_FAILED = 2    // lookup or adjustment failed
};

typedef struct RestartOps {
    // MessageBoxA(NULL, text, caption, MB_YESNO | MB_ICONQUESTION); the
    // button pressed, 0 / -1 when no box could be shown, or
    // RESTART_ANSWER_NO_USER32.
    int (*ask)(const char *text, const char *caption);
    // Opens the process token (TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY) and
    // enables SeShutdownPrivilege; enabled only when the last error is 0
    // right after AdjustTokenPrivileges.
    RestartPrivilege (*enableShutdownPrivilege)(void);
    // ExitWindowsEx(flags, reason); non-zero when Windows accepted it.
    int (*exitWindows)(uint32_t flags, uint32_t reason);
} RestartOps;

// EWX_REBOOT. EWX_FORCE is deliberately not offered.
#define RESTART_EWX_REBOOT 0x00000002u

// The table this build ships with.
const RestartOps *platformRestart(void);
