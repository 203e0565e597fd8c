// State and helpers shared by kesta's source files. Process-wide on
// purpose: one run, one machine, one data file.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "bios_wire.h"
#include "cmos_data_file.h"
#include "kesta.h"

#if defined(__GNUC__)
#define KESTA_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define KESTA_PRINTF(f, a)
#endif

namespace kesta {

constexpr int kVersion = 5;
constexpr const char kName[] = "MORVIK";
constexpr const char kMachineKind[] = "Desktop";
constexpr size_t kPasswordSize = 12;
constexpr size_t kPasswordTextSize = 24;
constexpr size_t kNewPasswordOffset = 0xB8; // image bytes 184-195
constexpr size_t kDumpSize = 352;
constexpr uint16_t kFirstWritten = 0x10;
constexpr uint16_t kSkippedBySki = 0x4F;

struct State {
    bool quiet, verbose, capture, update, noRestart, ski, man;
    int argc;
    char **argv;
    char tag[cmosfile::kCreatorTagSize + 1];
    uint8_t biosId[cmosfile::kBiosIdSize];
    uint8_t image[SECURITY_IMAGE_SIZE];
    uint8_t record[cmosfile::kBaseRecordSize];
    uint8_t password[kPasswordSize];
    FILE *dataFile;
};
extern State g;

// Messages that /Quiet silences.
void say(const char *format, ...) KESTA_PRINTF(1, 2);
// Diagnostics that only /verbose shows.
void diag(const char *format, ...) KESTA_PRINTF(1, 2);

// Ends the run with `code`: closes the data file and the driver handle.
[[noreturn]] void end(int code);

// Leading-text option match without regard to letter case; `dashToo`
// also accepts '-' in place of the leading '/'.
bool optionIs(const char *arg, const char *option, size_t length, bool dashToo);
bool isPapOption(const char *arg);
bool isNewPapOption(const char *arg);
// For the verbose argument listing: the value after /pap or /newpap.
bool isSecretArgument(int index);
void listArguments(void);

// Verbose image dump; waits for a key afterwards.
void dumpImage(const char *caption);

// Data file (base record) steps.
void prepareRecord(void);
void completeRecord(void);
void checkRecord(size_t bytesRead);
void recordToImage(void);

// The update procedure; returns only on success.
void updateCmos(void);

// The restart offer after an update.
void offerRestart(void);
const RestartOps *restartOps(void);

} // namespace kesta
