// kesta in-process for the fuzz targets: each machine description is read
// once per process and the machine put back as it was before every run; no
// restart is ever offered for real.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "control.h"

constexpr char kKestaDataFile[] = "K.DAT";

struct KestaOutcome {
    int code;
    std::string output;  // what kesta printed
    SimSnapshot before, after;
};

// Whether the machine `machineText` describes loads (read once per
// description, as every run's machine is).
bool kestaMachineLoads(const char *machineText);

// Runs kesta with `args` after the program name on the machine that
// `machineText` describes (NULL: the default one), K.DAT holding what it
// holds now, and stops the process when the run breaks a promise:
// - the code is none of kesta's (13 cannot be: the lock is this process's);
// - a file other than K.DAT is left that was not there before;
// - a capture that ends with 0 leaves a K.DAT that is not the machine's
//   bytes where the data file's layout puts them;
// - an update that ends with 0 leaves the machine without the file's
//   settings or with check values that do not match;
// - any other ending changed K.DAT or CMOS, but for 14, which must name
//   every location it left changed (unless it prints nothing: /Quiet).
KestaOutcome runKestaChecked(const std::vector<std::string> &args, const char *machineText = nullptr);

// A capture of the machine `machineText` describes (its data file's bytes).
std::vector<uint8_t> kestaCapture(const char *machineText = nullptr);
