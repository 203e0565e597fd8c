// The run and the helpers shared by kesta's source files. One run object
// lives in kestaMain and is handed to every step; nothing here is global.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "bios_wire.h"
#include "biosservice.h"
#include "cmos_data_file.h"
#include "kesta.h"
#include "machine_lock.h"
#include "os.h"
#include "os_handle.h"

namespace kesta {

constexpr int kVersion = 5;
// The program's name, which its data files carry as their creator prefix.
static constexpr const char (&kName)[sizeof cmosfile::kCreatorPrefix] = cmosfile::kCreatorPrefix;
constexpr const char kMachineKind[] = "Desktop";
constexpr size_t kPasswordSize = 12;
constexpr size_t kPasswordTextSize = 24;
constexpr size_t kNewPasswordOffset = BIOS_NEW_PASSWORD_OFFSET;
constexpr size_t kDumpSize = 352;
constexpr uint16_t kFirstWritten = 0x10;
constexpr uint16_t kSkippedBySki = 0x4F;

static_assert(kPasswordSize == BIOS_ADMIN_PASSWORD_MAX_CODES, "the image holds a whole new password");

// The command line, read once at the start. Options count from the second
// argument on, by their leading characters in any letter case.
struct Options {
    std::vector<const char *> args;  // as given, program name first
    bool quiet = false, verbose = false, capture = false, update = false;
    bool noRestart = false, ski = false, man = false;
    // The gate checks the first /pap, the update hands on the last: their
    // positions (0: none) and values (NULL: /pap is the last argument).
    int firstPap = 0, lastPap = 0;
    const char *firstPassword = nullptr, *lastPassword = nullptr;
    // Every /newpap value in order; NULL: /newpap is the last argument.
    std::vector<const char *> newPasswords;

    int argc() const { return (int)args.size(); }
    const char *dataFile() const { return args.size() > 1 ? args[1] : ""; }
};

Options parseOptions(int argc, const char *const *argv);

struct Run {
    Options options;
    // The flags in force, taken from the options at the steps the start-up
    // order gives them.
    bool quiet = false, verbose = false, capture = false, update = false;
    bool noRestart = false, ski = false, man = false;
    char tag[cmosfile::kCreatorTagSize + 1] = {};
    uint8_t biosId[cmosfile::kBiosIdSize] = {};
    uint8_t image[SECURITY_IMAGE_SIZE] = {};
    uint8_t record[cmosfile::kBaseRecordSize] = {};
    uint8_t password[kPasswordSize] = {};
    // The checked scan codes of the last /newpap; 0 codes: none given.
    uint8_t newPassword[kPasswordSize] = {};
    int newPasswordCodes = 0;
    // The first line of the last /pap @FILE read: the gate and the update
    // take one reading of a file they both name. Wiped when the run ends.
    std::string passwordFileName;
    char passwordFileText[kPasswordTextSize + 1] = {};
    FileOwner dataFile;
    // A capture's file until it replaces the data file; removed when the
    // run ends without it.
    std::string temporaryName;
    // The machine lock, held from before the password gate to the end of
    // the writes; given back when the run ends, before the restart offer.
    MachineLockHold machine;

    // Messages that /Quiet silences.
    void say(const char *format, ...) const BIOS_PRINTF_FORMAT(2, 3);
    // Diagnostics that only /verbose shows.
    void diag(const char *format, ...) const BIOS_PRINTF_FORMAT(2, 3);
};

// Ends the run with `code`. What the run holds (data file, temporary
// file, driver handle, machine lock) is given back in one place, after
// the run has come back to kestaMain.
[[noreturn]] void end(Run &run, int code);

// The banner line, unless quiet.
void banner(const Run &run);

// Leading-text option match without regard to letter case; `dashToo`
// also accepts '-' in place of the leading '/'.
bool optionIs(const char *arg, const char *option, size_t length, bool dashToo);
// The verbose argument listing, passwords masked.
void listArguments(const Run &run);
// The scan-code text of a /pap value: the value itself, or for "@FILE" the
// first line of that file, checked, read once for the run. A file that
// holds no password ends the run with 9, as a wrong password does. `text`:
// kPasswordTextSize + 1 bytes.
void passwordText(Run &run, const char *value, char *text);

// Image bytes no diagnostics line shows: the new password on its way to
// the BIOS (184-195), and the CMOS locations of the build's password
// material.
inline bool isSecretLocation(size_t i)
{
    return (i >= kNewPasswordOffset && i < kNewPasswordOffset + kPasswordSize) ||
           (i < CMOS_SIZE && biosIsSecretLocation((uint16_t)i));
}

// Verbose image dump; waits for a key afterwards.
void dumpImage(const Run &run, const char *caption);

// Data file (base record) steps.
void prepareRecord(Run &run);
void completeRecord(Run &run);
void checkRecord(Run &run, size_t bytesRead);
// The file's new-password request area must be empty unless /newpap
// replaces it: a request left there by an interrupted run would install
// that password.
void checkNewPasswordArea(Run &run);
void recordToImage(Run &run);

// The machine lock: holdMachine ends the run with KESTA_MACHINE_BUSY when
// another run keeps it.
void holdMachine(Run &run);

// The update procedure; returns only on success.
void updateCmos(Run &run);

// The restart offer after an update.
void offerRestart(const Run &run);
const RestartOps *restartOps(void);

} // namespace kesta
