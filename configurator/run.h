// The run of tarvex: its state, from start-up to the one way out, and the
// steps tarvex-query shares with it on the same core.
#pragma once

#include <stdint.h>

#include "commands.h"
#include "data_file.h"
#include "def_file.h"
#include "tv_common.h"

// The longest kesta argument text is the update's with the password.
constexpr size_t kKestaPasswordMax = kKestaArgsMax - (sizeof "/Update /Noreboot /Quiet" - 1) - (sizeof " /pap " - 1);

// What a run on the machine holds, whichever program it is.
struct MachineRun {
    bool verbose = false;
    char buildId[3] = "";  // the machine's; empty until read
    char password[kPasswordMax + 1] = "";
    bool havePassword = false;
    bool kestaDiagnostics = true;  // kesta gets "/v" too when verbose
    Definition def;
    CmosData cmos;

    MachineRun() = default;
    MachineRun(const MachineRun &) = delete;
    MachineRun &operator=(const MachineRun &) = delete;
    ~MachineRun();
};

// Everything one tarvex run holds; it lives in the entry function.
struct TarvexRun : MachineRun {
    TarvexOptions options;
    char controlFileName[kControlNameMax + 1] = "";
    char dataFileName[kDataNameMax + 1] = "";  // /file's, or the capture's
    Commands commands;
};

// ------------------------------------------------- steps both programs take

// The library set up for a run: its program, its diagnostics, no secret
// locations yet.
void startLibrary(const MachineRun &run);
// Opens the BIOS service driver, or ends the run with 9.
void openBiosDriver(const MachineRun &run);
// Reads the machine's build id into run.buildId. Returns 0, or the message
// number to post.
int getMachineID(MachineRun &run);
// Reads vornel<buildId>.def into the run and tells the library which CMOS
// locations hold password material, so that no dump shows them.
void readDefinition(MachineRun &run, const char *buildId);
// The /PAP value into run.password: the administrator password's scan
// codes, or "@FILE", a file whose first line holds them. The file is read
// and checked here, and only its name is handed on. A refused value ends
// the run before anything is touched.
void takePasswordValue(MachineRun &run, const char *value);
// Starts kesta<id>.exe from the current folder on `dataFile`, with "/v"
// when verbose and then the words of `argumentText`. A non-zero code of
// kesta ends the run with its message. Returns false when kesta could not
// be started.
bool runKesta(MachineRun &run, const char *dataFile, const char *argumentText);

// The whole run; returns the exit code.
int tarvexMain(int argc, char **argv);
