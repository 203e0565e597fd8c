// kesta in-process for the fuzz targets: the simulated machine loaded
// afresh for every run, no restart ever offered for real.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

constexpr char kKestaDataFile[] = "K.DAT";

// Runs kesta with `args` after the program name on the machine that
// `machineText` describes (NULL: the default one); stops the process when
// the code is none of kesta's or a file other than K.DAT is left.
int runKestaChecked(const std::vector<std::string> &args, const char *machineText = nullptr);

// A capture of the default simulated machine (its data file's bytes).
std::vector<uint8_t> kestaCapture();
