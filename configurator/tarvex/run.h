// The run of tarvex: its state, from start-up to the one way out.
#pragma once

#include "change_set.h"
#include "commands.h"
#include "machine_run.h"
#include "options.h"

// Everything one tarvex run holds; it lives in the entry function.
struct TarvexRun : MachineRun {
    TarvexOptions options;
    char controlFileName[kControlNameMax + 1] = "";
    char dataFileName[kDataNameMax + 1] = "";  // /file's, or the capture's
    Tokens tokens;
    CommandList commands;
    ChangeSet changes;  // the saved pass's
};

// The whole run; returns the exit code.
int tarvexMain(int argc, char **argv);
