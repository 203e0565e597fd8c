// tarvex's command line, read once into the options of the run.
#pragma once

#include <vector>

// What the first argument makes of the run.
enum FirstArgument {
    FIRST_NONE,           // no argument at all: usage text
    FIRST_CONTROL_FILE,   // not empty and no leading '/': the commands come from it
    FIRST_LIST,           // "/h": the selections of the machine's definition
    FIRST_USAGE,          // "/?"
    FIRST_COMMANDS        // anything else: every argument is a token
};

// The command line as the run needs it. Reading it prints nothing and ends
// nothing: each finding is reported where the run's order puts it.
struct TarvexOptions {
    std::vector<const char *> args;  // program name first, as given
    bool verbose = false;            // "/v" or "-v" leading any argument
    FirstArgument first = FIRST_NONE;
    const char *controlFile = nullptr;  // the first argument, FIRST_CONTROL_FILE only
    // The first "/PAP" (any letter case): its position, 0 for none, and its
    // value, NULL when it is the last argument.
    int papAt = 0;
    const char *password = nullptr;
    int firstEmpty = 0;  // position of the first empty argument, 0 for none
    // With a control file, the position of a "/file" argument after it,
    // 0 for none: a data file is named in the control file only.
    int fileAfterControlFile = 0;

    // The run's switches, wherever they stand on the command line (first
    // one of each counts); never tokens, so they shadow a selection of the
    // same name there.
    bool ifNeeded = false;        // /ifneeded: nothing written when nothing changes
    bool installerCodes = false;  // /installercodes: 3010 and 1618
    const char *reportFile = nullptr;  // /report FILE
    const char *logFile = nullptr;     // /log FILE
    // A switch the run cannot take: given twice, or /report or /log
    // without a file name. Its position, 0 for none.
    int badSwitchAt = 0;
    bool badSwitchTwice = false;
    // The arguments the command tokens come from: args without the
    // switches (program name first).
    std::vector<const char *> commandArgs;

    int argc() const { return (int)args.size(); }
};

TarvexOptions parseTarvexArguments(int argc, const char *const *argv);
