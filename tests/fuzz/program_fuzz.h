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

// While it lives, the library's channel has no device behind it: for runs
// that must not reach the machine, whose requests the caller judges. One
// stand-in for the process, its requests forgotten at the start; the
// library's own channel again at the end.
class NoDevice {
public:
    NoDevice();
    ~NoDevice();
    NoDevice(const NoDevice &) = delete;
    NoDevice &operator=(const NoDevice &) = delete;
    const FakeBios &bios() const { return bios_; }

private:
    FakeBios &bios_;
};

// argv[0] is the program's name; `args` follow it. tarvex runs behind a fake
// BIOS channel without a device; the caller judges its requests.
ProgramRun runTarvex(const std::vector<std::string> &args);
ProgramRun runQuery(const std::vector<std::string> &args);
