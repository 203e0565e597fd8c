// Helpers for the configurator's tests on top of the shared ones: CMOS data
// files built to order, the machine of the fake BIOS, in-process runs and
// runs of the built program in a folder of their own.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_bios.h"
#include "files.h"
#include "output_capture.h"

// A CMOS data file: base record with a recognisable pattern, and an
// extended section when `eepromLength` is not negative.
struct DataFileShape {
    uint8_t fill = 0x00;          // every image byte
    int eepromLength = -1;        // -1: no extended section
    int block2Length = 32;
    const char *block2Id = "7Q";  // bytes 13-14 of block 2
    uint32_t check1 = 0x1234abcd, check2 = 0xfeed0042;
    bool blankLengths = false;    // "  20" instead of "0020"
};
Bytes makeDataFile(const DataFileShape &shape);
// Offsets into a file made by makeDataFile with an extended section.
size_t eepromOffset(void);

// The machine the configurator's tests run on: a BIOS version string that
// starts with "7Q" and a password hash that is a function of the record.
void setUpTarvexMachine(FakeBios &bios);

// In-process run of tarvex in the current folder.
struct RunResult {
    int code;
    std::string out;
};
RunResult runTarvexHere(const std::vector<std::string> &args);

// Runs `body` with the program's output caught; code is the exit code it
// ended the run with, or -1 when it returned.
RunResult captureRun(const std::function<void()> &body);
// A definition file named vornel<id>.def in the current folder.
void writeDef(const char *id, const std::string &text);

// Runs `program` (a path) in `folder` with stdout to a file.
RunResult runProgramIn(const std::string &folder, const std::string &program,
                       const std::vector<std::string> &args);

// The stand-in for kesta built next to the tests; its calls are recorded
// one line per run in kesta_calls.txt of the folder it runs in.
void installStandInKesta(const std::string &folder);
void planStandInKesta(int captureCode, int updateCode, const std::string &captureFile = "");
std::vector<std::string> standInCalls(void);
