// The run of tarvex: its state, from start-up to the one way out.
#pragma once

#include "change_set.h"
#include "commands.h"
#include "machine_run.h"
#include "options.h"
#include "run_report.h"

// Everything one tarvex run holds; it lives in the entry function.
struct TarvexRun : MachineRun {
    TarvexOptions options;
    char controlFileName[kControlNameMax + 1] = "";
    char dataFileName[kDataNameMax + 1] = "";  // /file's, or the capture's
    Tokens tokens;
    CommandList commands;
    ChangeSet changes;  // the saved pass's
    // What the run's report says; a run that ends says what it ended as.
    bool driverOpen = false;
    bool fileOnly = false;
    // What a failure ending the run now is: each step names its own.
    Outcome failure = Outcome::Refused;
    Outcome outcome = Outcome::Changed;  // a run that reaches its end
    int lockTaken = 0;                   // the machine lock's result
    MessageLog messages;
};

// The whole run; returns the exit code.
int tarvexMain(int argc, char **argv);
