// The run of tarvex: its state, from start-up to the one way out, and the
// stages a second program on the same core can call on their own.
#pragma once

#include <stdint.h>

#include "commands.h"
#include "data_file.h"
#include "def_file.h"
#include "tv_common.h"

// Everything one run holds; it lives in the entry function.
struct TarvexRun {
    bool verbose = false;
    char buildId[3] = "";  // the machine's; empty in a file-only run
    char password[kPasswordMax + 1] = "";
    bool havePassword = false;
    char controlFileName[kControlNameMax + 1] = "";
    char dataFileName[kDataNameMax + 1] = "";  // /file's, or the capture's
    Commands commands;
    Definition def;
    CmosData cmos;

    TarvexRun() = default;
    TarvexRun(const TarvexRun &) = delete;
    TarvexRun &operator=(const TarvexRun &) = delete;
    ~TarvexRun();
};

// Reads the machine's build id into run.buildId. Returns 0, or the message
// number to post.
int getMachineID(TarvexRun &run);
// Starts kesta<id>.exe on vornel<id>.dat (named in run.dataFileName) with
// `argumentText`; a non-zero code ends the run with its message.
void runKesta(TarvexRun &run, const char *argumentText);

// The whole run; returns the exit code.
int tarvexMain(int argc, char **argv);
