// The run steps tarvex and tarvex-query share on the same core: the run's
// state, the one way a run ends, and the steps from the library's set-up to
// the start of kesta. Only run steps end a run; the core's other parts hand
// back a Refusal for them to report.
#pragma once

#include <stdint.h>

#include "data_file.h"
#include "def_file.h"
#include "machine_lock.h"
#include "tv_common.h"

// The longest kesta argument text is the update's with the password.
constexpr size_t kKestaPasswordMax = kKestaArgsMax - (sizeof "/Update /Noreboot /Quiet" - 1) - (sizeof " /pap " - 1);

// Thrown to end the run; caught by the entry function, which closes the
// driver and returns the code.
struct TarvexExit {
    int code;
};

[[noreturn]] void tarvexExit(int code);
// Ends the run with message `n` of the definition (-1: no message).
[[noreturn]] void postMessageAndExit(const Definition &def, int64_t n);
// Ends the run when `r` refused: its text, then its message of `def`.
void endOnRefusal(const Definition &def, const Refusal &r);
// The same for a refusal that posts no message.
void endOnRefusal(const Refusal &r);

// What a run on the machine holds, whichever program it is.
struct MachineRun {
    bool verbose = false;
    char buildId[3] = "";  // the machine's; empty until read
    char password[kPasswordMax + 1] = "";
    // The scan codes kesta takes for it: the value, or the first line of
    // the @FILE it names, read once.
    char passwordCodes[BIOS_PASSWORD_TEXT_MAX + 1] = "";
    bool havePassword = false;
    bool kestaDiagnostics = true;  // kesta gets "/v" too when verbose
    long long kestaCode = -1;      // the last kesta's exit code; -1 none ran
    // How a refusal before any change ends: tarvex says that nothing is
    // changed, a program that never changes anything says nothing.
    const char *unchangedNote = kNothingIsChanged;
    Definition def;
    CmosData cmos;

    MachineRun() = default;
    MachineRun(const MachineRun &) = delete;
    MachineRun &operator=(const MachineRun &) = delete;
    ~MachineRun();
};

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
// The same for a definition read into run.def by the caller.
void useDefinition(const MachineRun &run);
// Checks a /PAP value: the administrator password's scan codes, or "@FILE",
// a file whose first line holds them (read and checked here; only its name
// is handed on). A refused value is the refusal. `codes`, when given
// (BIOS_PASSWORD_TEXT_MAX + 1 bytes), gets the scan codes of an accepted one.
Refusal checkPasswordValue(const char *value, const char *unchangedNote, char *codes = nullptr);
// The /PAP value into run.password, or the run ends before anything is
// touched.
void takePasswordValue(MachineRun &run, const char *value);
// Takes the machine lock into `hold` for the run and the kesta runs it
// starts, or ends the run (exit 1) with what kept it from the machine;
// `taken` gets osLockMachine's result first, when given.
void holdMachine(MachineLockHold &hold, int *taken = nullptr);
// Starts kesta<id>.exe from the current folder on `dataFile`, with "/v"
// when verbose and then the words of `argumentText`. A non-zero code of
// kesta ends the run with its message. Returns false when kesta could not
// be started.
bool runKesta(MachineRun &run, const char *dataFile, const char *argumentText);
