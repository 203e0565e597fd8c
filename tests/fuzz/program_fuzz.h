// tarvex and tarvex-query in-process, through their main routines, with
// what they print kept: the fuzz targets judge the programs by their
// outputs and files, never by the configurator's insides.
#pragma once

#include <string>
#include <vector>

#include "fake_bios.h"

struct ProgramRun {
    int code;
    std::string out;  // standard output (tarvex-query's listing, drift, JSON)
    std::string err;  // tarvex: everything it prints; tarvex-query: standard error
};

// The BIOS channel for a run that must not reach the machine: no device
// behind it, the requests of the run before forgotten. One stand-in for
// the process; the caller judges its requests after the run.
FakeBios &noDevice();

// argv[0] is the program's name; `args` follow it. tarvex runs behind a fake
// BIOS channel without a device; the caller judges its requests.
ProgramRun runTarvex(const std::vector<std::string> &args);
ProgramRun runQuery(const std::vector<std::string> &args);
