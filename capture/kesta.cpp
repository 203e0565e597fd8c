// kesta's entry: options, usage pages, the start-up checks in their fixed
// order, the capture, and the hand-over to the update and the restart.
#include "kesta.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "biosservice.h"
#include "kesta_internal.h"
#include "os.h"

// The build this kesta is for, from the build table
// (cmake/VornelBuilds.cmake): KESTA_BUILD_ID and KESTA_SECRETS.
#include "kesta_build.h"

#ifndef KESTA_BUILD_ID
#error "KESTA_BUILD_ID must name the supported BIOS build (two characters)"
#endif
#ifndef KESTA_SECRETS
#error "KESTA_SECRETS must name the CMOS locations that hold password material"
#endif

namespace kesta {

namespace {

constexpr const char kBuildId[] = KESTA_BUILD_ID;
static_assert(sizeof(kBuildId) == 3, "a build id is two characters");

// The CMOS locations that hold password material on this build, which no
// diagnostics line shows (the data file keeps them: the format needs them).
// A build without them does not compile: an empty list has no size.
constexpr BiosLocationRange kSecrets[] = { KESTA_SECRETS };
constexpr int kSecretCount = (int)(sizeof kSecrets / sizeof kSecrets[0]);

// Thrown by end(); caught only in kestaMain, so that in-process runs come
// back to their caller with the code.
struct RunEnded {
    int code;
};

// How each option is found: its name as the usage page spells it, how many
// of its leading characters are compared ('/' counted), whether '-' may
// stand for the '/', and what it sets. Each is looked for in every
// argument from the second on, so order and repetition do not matter.
enum class Takes { Flag, Password, NewPassword };
struct OptionRow {
    const char *name;
    size_t letters;
    bool dashToo;
    Takes takes;
    bool Options::*flag;
};
const OptionRow kOptionTable[] = {
    {"/Quiet", 2, true, Takes::Flag, &Options::quiet},
    {"/verbose", 2, true, Takes::Flag, &Options::verbose},
    {"/Capture", 2, true, Takes::Flag, &Options::capture},
    {"/Update", 2, true, Takes::Flag, &Options::update},
    {"/Noreboot", 2, true, Takes::Flag, &Options::noRestart},
    {"/Ski", 2, true, Takes::Flag, &Options::ski},
    {"/Man", 2, true, Takes::Flag, &Options::man},
    {"/Pap", 4, false, Takes::Password, nullptr},
    {"/newpap", 7, false, Takes::NewPassword, nullptr},
};

void usagePages(const Run &run)
{
    biosPrintf("\n%s : %d.0  \n", kName, kVersion);
    biosPrintf("Usage:\n%s file_name [/Capture|/Update ] [/Quiet] [/Noreboot] [Pap] [/Man] [/Ski]", run.tag);
    biosPrintf("\n\n");
    biosPrintf("   where:  file_name:     File name to store/load CMOS data\n");
    biosPrintf("                          Do not use / or - as first character of file_name!\n");
    biosPrintf("         [/Capture or   : Captures CMOS and stores it in file_name\n");
    biosPrintf("          /Update]      : Updates the CMOS with data from file_name\n");
    biosPrintf("         [/Quiet]       : No messages displayed\n");
    biosPrintf("         [/Noreboot]    : Do Not Reboot after update\n");
    biosPrintf("         [/Pap XXXX]    : XX is the keyboard scan code in hex\n");
    biosPrintf("                        : for the administrative password (up to 7 scan codes)\n");
    biosPrintf("         [/Man]         : Ignore BIOS level checking\n");
    biosPrintf("         [/Ski]         : Skip updating required CMOS values\n\n");
    biosPrintf("Example1: %s CONFIG1.DAT /CAPTURE \n", run.tag);
    biosPrintf("   The above indicates the %s machine CMOS will be\n", kMachineKind);
    biosPrintf("   read and stored in the file CONFIG1.DAT.\n");
    biosPrintf("Example2: %s CONFIG1.DAT /CAPTURE /PAP 2D1E2106 \n", run.tag);
    biosPrintf("   Same as Example1 with a password of WEN3\n\n");
    biosPrintf("\n\nPRESS ANY KEY TO CONTINUE\n\n");
    // The prompt must be on the screen before the wait.
    fflush(stdout);
    osWaitKey();

    biosPrintf(" RETURN CODES:                            \n");
    biosPrintf("        0 - operation successfull\n");
    biosPrintf("        1 - invalid command line parameter\n");
    biosPrintf("        2 - not a %s machine\n", kMachineKind);
    biosPrintf("        3 - wrong level of BIOS on machine\n");
    biosPrintf("            (only applicable for UPDATE )\n");
    biosPrintf("        4 - Could not LOAD/STORE file_name\n");
    biosPrintf("        5 - Checksum of file did not compare. \n");
    biosPrintf("            ( The file has been modified. )\n");
    biosPrintf("        6 - Update data file was not created by this program.\n");
    biosPrintf("        7 - Secure information could not be read\n");
    biosPrintf("        8 - Secure information could not be written\n");
    biosPrintf("        9 - Password missing or incorrect\n");
    biosPrintf("       13 - Another run holds the machine (nothing was done)\n");
    biosPrintf("       14 - CMOS left partly written by a failed update\n");
    biosPrintf("       15 - Data file asks for a new password without /newpap\n");
}

void passwordGate(Run &run)
{
    uint32_t j = isPAPinst();
    run.diag("j is %8.8lx after isPAPinst\n", (unsigned long)j);
    if (j & 1u)
        return;

    // A /pap without a value is a missing password.
    if (run.options.firstPassword) {
        char text[kPasswordTextSize + 1] = {0};
        passwordText(run, run.options.firstPassword, text);
        kestaDecodeHex(text, run.password, (int)sizeof run.password);
        memset(text, 0, sizeof text);
        // Unhashed, the record would carry the scan codes themselves.
        uint32_t hashed = HashPAP(run.password);
        if (hashed != 0) {
            memset(run.password, 0, sizeof run.password);
            run.say("The BIOS could not hash the password (%8.8lx); it was not checked.\n", (unsigned long)hashed);
            end(run, KESTA_PASSWORD);
        }
        uint32_t answer = ChkPAP(run.password);
        run.diag("ChkPAP return = %8.8lx \n", (unsigned long)(answer & 0xFFFFu));
        // A check the BIOS never answered proves nothing: refuse it.
        if ((answer & 4u) || answer == SMI_NO_ANSWER) {
            run.say("Incorrect or missing password.");
            end(run, KESTA_PASSWORD);
        }
        if (run.verbose) {
            // The hashed record is as good as the password: shape only.
            for (size_t k = 0; k < sizeof run.password; k++)
                biosPrintf("** ");
            biosPrintf("\n");
        }
        return;
    }
    run.say("Password required\n");
    end(run, KESTA_PASSWORD);
}

// A /newpap value is checked before anything reaches the machine: a value
// no keyboard can type (or an option taken for one) would lock the
// administrator out.
void checkNewPassword(Run &run)
{
    for (const char *value : run.options.newPasswords) {
        if (!value) {
            banner(run);
            run.say("\nMissing value after /newpap.\n");
            end(run, KESTA_BAD_COMMAND_LINE);
        }
        int n = biosParseNewPassword(value, BIOS_ADMIN_PASSWORD_MAX_CODES, run.newPassword);
        if (n == 0) {
            banner(run);
            run.say("\nThe value after /newpap is not a password: it must be 1 to %d scan codes,\n"
                    "each two hex digits other than 00 and FF.\n",
                    BIOS_ADMIN_PASSWORD_MAX_CODES);
            end(run, KESTA_BAD_COMMAND_LINE);
        }
        run.newPasswordCodes = n;
    }
}

// Options that decide how much is shown, the usage page, the file name
// check and the argument listing: everything before the driver is opened.
void startUp(Run &run)
{
    snprintf(run.tag, sizeof run.tag, "%s", kestaProgramTag());

    run.quiet = run.options.quiet;
    run.verbose = run.options.verbose;
    biosSetVerbose(run.verbose ? 1 : 0);
    biosSetProgram(BIOS_PROGRAM_KESTA);
    biosSetSecretLocations(kSecrets, kSecretCount);

    if (run.options.argc() < 3) {
        usagePages(run);
        end(run, KESTA_BAD_COMMAND_LINE);
    }
    const char *first = run.options.dataFile();
    if (first[0] == '/' || first[0] == '-') {
        banner(run);
        run.say("First parameter MUST be a file_name.\n");
        end(run, KESTA_BAD_COMMAND_LINE);
    }
    checkNewPassword(run);
    run.diag("argc is %x\n", (unsigned)run.options.argc());
    listArguments(run);
}

// The driver, the machine's BIOS id, the machine lock and the password
// gate.
void meetMachine(Run &run)
{
    OsHandle h = GetBIOSHANDLE();
    if (h == OS_INVALID_HANDLE) {
        run.say("Unable to get BIOS driver handle \n");
        run.say("ErrorCode ==> %8.8lx \n", (unsigned long)biosLastError());
        end(run, KESTA_PASSWORD);
    }
    run.diag("CMOS driver handle:  %8.8lx\n", (unsigned long)(uintptr_t)h);

    if (!getBIOSVPD(reinterpret_cast<char *>(run.biosId))) {
        run.say("Unable to obtain BIOS VPD \n");
        end(run, KESTA_NO_BIOS_ID);
    }

    holdMachine(run);
    passwordGate(run);
}

// The remaining options, the build check and the operation asked for.
void chooseOperation(Run &run)
{
    run.capture = run.options.capture;
    run.update = run.options.update;
    run.noRestart = run.options.noRestart;
    run.ski = run.options.ski;
    run.man = run.options.man;

    banner(run);

    if (!biosSameText(reinterpret_cast<const char *>(run.biosId), kBuildId, 2)) {
        run.say("\nThis program only supports machines with BIOS build %s.\n", kBuildId);
        end(run, KESTA_NOT_THIS_MACHINE);
    }

    prepareRecord(run);

    if (!run.capture && !run.update) {
        run.say("\nMissing parameter: /CAPTURE or /UPDATE.\n");
        end(run, KESTA_BAD_COMMAND_LINE);
    }
}

// A capture goes to a file of its own next to the data file, created
// exclusively (never through a name someone planted), and replaces the
// data file only once it is whole: a failed capture leaves the old file.
// Every capture holds the machine lock while its file exists, so one left
// at the name is a dead run's: it is removed and the name reused.
void createCaptureFile(Run &run)
{
    const char *name = run.options.dataFile();
    std::string temporary = std::string(name) + ".0.ks~";
    FILE *f = nullptr;
    char why[512];
    int created = osCreateTemporary(temporary.c_str(), 1, &f, why, sizeof why);
    if (created == OS_TEMPORARY_CREATED) {
        run.temporaryName = temporary;
        run.dataFile.reset(f);
        // Earlier builds tried .1 to .15 as well: what killed runs left
        // there is nobody's either.
        for (int n = 1; n < 16; n++)
            remove((std::string(name) + "." + std::to_string(n) + ".ks~").c_str());
        return;
    }
    if (created == OS_TEMPORARY_TOO_LONG)
        run.say("\nCould not open File :  %s for writing: the name of its temporary file %s would be longer than "
                "%d characters.\n",
                name, temporary.c_str(), OS_NAME_MAX);
    else
        run.say("\nCould not open File :  %s for writing: its temporary file %s could not be created. %s\n", name,
                temporary.c_str(), why);
    end(run, KESTA_FILE_FAILED);
}

[[noreturn]] void failCapture(Run &run, int code)
{
    run.say("The data file %s was left as it was.\n", run.options.dataFile());
    end(run, code);
}

void capture(Run &run)
{
    run.diag("capture was true");
    run.diag("captureCMOS()\n");
    // A location that cannot be read would go into the file as zero and
    // look valid once the checksum is refreshed at the update.
    for (uint16_t loc = kFirstWritten; loc < CMOS_SIZE; loc++) {
        if (!SysServRdCmosByte(loc, &run.image[loc])) {
            run.say("\nSecure information could not be read: CMOS location %02x.\n", (unsigned)loc);
            failCapture(run, KESTA_SECURE_READ_FAILED);
        }
    }
    uint32_t result = Request_PAP(run.image, run.password);
    run.diag("Request_PAP returned: %8.8lx\n", (unsigned long)result);
    // Without the BIOS's answer the boot sequences would be zero, and an
    // update from the file would erase them.
    if (result == SMI_NO_ANSWER) {
        run.say("\nSecure information could not be read: the BIOS did not answer.\n");
        failCapture(run, KESTA_SECURE_READ_FAILED);
    }
    completeRecord(run);
    FILE *f = run.dataFile.get();
    bool whole = fwrite(run.record, 1, sizeof run.record, f) == sizeof run.record;
    whole = fflush(f) == 0 && whole;
    whole = fclose(run.dataFile.release()) == 0 && whole;
    OsKeptCopies kept;
    int replaced = whole ? osReplaceFileKeeping(run.temporaryName.c_str(), run.options.dataFile(), &kept)
                         : OS_REPLACE_FAILED;
    if (replaced != 0) {
        if (replaced == OS_REPLACE_READ_ONLY)
            run.say("\nCould not STORE file :  %s  (it is read-only).\n", run.options.dataFile());
        else if (replaced == OS_REPLACE_STRANDED) {
            // The capture may be the last copy: it stays, under a name the
            // next capture does not take back.
            if (kept.old.empty())
                run.say("\nCould not STORE file :  %s : the capture is kept in %s\n", run.options.dataFile(),
                        kept.edit.c_str());
            else
                run.say("\nCould not STORE file :  %s : the capture is kept in %s, the previous file in %s\n",
                        run.options.dataFile(), kept.edit.c_str(), kept.old.c_str());
            run.temporaryName.clear();
            end(run, KESTA_FILE_FAILED);
        } else
            run.say("\nCould not STORE file :  %s \n", run.options.dataFile());
        failCapture(run, KESTA_FILE_FAILED);
    }
    run.temporaryName.clear();
    dumpImage(run, "cmosutil right after - request_pap");
}

void openDataFile(Run &run)
{
    if (!run.update) {
        createCaptureFile(run);
        return;
    }
    const char *name = run.options.dataFile();
    run.dataFile.reset(fopen(name, "rb"));
    if (run.dataFile)
        return;
    run.say("\nCould not open File :  %s  for reading. \n", name);
    end(run, KESTA_FILE_FAILED);
}

void update(Run &run)
{
    run.diag("update cmos was true\n");
    size_t n = fread(run.record, 1, sizeof run.record, run.dataFile.get());
    run.diag("Read %d bytes from stream: %8.8x to address %p \n", (int)n,
             (unsigned int)(uintptr_t)run.dataFile.get(), (void *)run.record);
    checkRecord(run, n);
    checkNewPasswordArea(run);
    recordToImage(run);
    dumpImage(run, "cmosimagetoCfg_Chg ****************");
    updateCmos(run);
}

// Every run's end, whatever ended it: what it holds is given back.
void closeRun(Run &run)
{
    run.dataFile.reset();
    memset(run.passwordFileText, 0, sizeof run.passwordFileText);
    run.passwordFileName.clear();
    if (!run.temporaryName.empty())
        remove(run.temporaryName.c_str());
    run.temporaryName.clear();
    if (biosHandle() != OS_INVALID_HANDLE)
        CloseBIOSHANDLE();
    run.machine.release();
}

// A run that succeeded, after closeRun: the offer may wait on a user for
// long, and nothing of the machine is held by then.
void finish(const Run &run)
{
    run.say("CMOS processing successfully completed...\n\n");

    if (run.update && !run.noRestart) {
        run.diag("Rebooting...\n");
        offerRestart(run);
    }
}

int runAll(Run &run)
{
    startUp(run);
    meetMachine(run);
    chooseOperation(run);
    openDataFile(run);
    if (run.update)
        update(run);
    else
        capture(run);
    return KESTA_OK;
}

} // namespace

void banner(const Run &run)
{
    run.say("%s  Version %d.0 \n", kName, kVersion);
}

void Run::say(const char *format, ...) const
{
    if (quiet)
        return;
    va_list ap;
    va_start(ap, format);
    biosVPrintf(format, ap);
    va_end(ap);
}

void Run::diag(const char *format, ...) const
{
    if (!verbose)
        return;
    va_list ap;
    va_start(ap, format);
    biosVPrintf(format, ap);
    va_end(ap);
}

void end(Run &, int code)
{
    throw RunEnded{code};
}

bool optionIs(const char *arg, const char *option, size_t length, bool dashToo)
{
    if (dashToo && arg[0] == '-')
        return optionIs(arg + 1, option + 1, length - 1, false);
    return biosSameText(arg, option, length) != 0;
}

Options parseOptions(int argc, const char *const *argv)
{
    Options o;
    o.args.assign(argv, argv + argc);
    for (int i = 2; i < argc; i++) {
        const char *a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        for (const OptionRow &row : kOptionTable) {
            if (!optionIs(a, row.name, row.letters, row.dashToo))
                continue;
            switch (row.takes) {
            case Takes::Flag:
                o.*row.flag = true;
                break;
            case Takes::Password:
                if (o.firstPap == 0) {
                    o.firstPap = i;
                    o.firstPassword = value;
                }
                o.lastPap = i;
                o.lastPassword = value;
                break;
            case Takes::NewPassword:
                o.newPasswords.push_back(value);
                break;
            }
        }
    }
    // Verbose clears quiet, whatever the order; update wins over capture.
    if (o.verbose)
        o.quiet = false;
    if (o.update)
        o.capture = false;
    return o;
}

void listArguments(const Run &run)
{
    // Also the '-' forms, which select nothing: a password typed after one
    // (or glued to it) is still a password.
    static const char *const kPasswordOptions[] = { "pap", "newpap" };
    char shown[BIOS_SHOWN_MAX];
    for (int i = 0; i < run.options.argc(); i++)
        run.diag("argv[%x] %s\n", (unsigned)i,
                 biosShownArgument(run.options.args.data(), i, kPasswordOptions, 2, shown, sizeof shown));
}

void passwordText(Run &run, const char *value, char *text)
{
    if (value[0] != '@') {
        // At most 24 characters of the value are read.
        strncpy(text, value, kPasswordTextSize);
        text[kPasswordTextSize] = 0;
        return;
    }
    if (!run.passwordFileName.empty() && run.passwordFileName == value + 1) {
        memcpy(text, run.passwordFileText, kPasswordTextSize + 1);
        return;
    }
    int error = 0;
    BiosPasswordFile got = biosReadPasswordFile(value + 1, text, kPasswordTextSize + 1, &error);
    if (got == BIOS_PASSWORD_FILE_OK) {
        run.passwordFileName = value + 1;
        memcpy(run.passwordFileText, text, kPasswordTextSize + 1);
        return;
    }
    run.say("The password file %s %s%s%s.\n", value + 1, biosPasswordFileProblem(got), error ? ": " : "",
            error ? strerror(error) : "");
    end(run, KESTA_PASSWORD);
}

void dumpImage(const Run &run, const char *caption)
{
    if (!run.verbose)
        return;
    biosPrintf("%s\n", caption);
    biosPrintf("Morvik: printCMOS; address %p", (const void *)run.image);
    for (size_t i = 0; i < kDumpSize; i++) {
        if (i % 16 == 0)
            biosPrintf("\n%2x - ", (unsigned)i);
        if (i % 16 == 8)
            biosPrintf(": ");
        if (isSecretLocation(i))
            biosPrintf("** ");
        else
            biosPrintf("%2.2X ", run.image[i]);
    }
    biosPrintf("\n");
    // The dump must be on the screen before the wait.
    fflush(stdout);
    osWaitKey();
}

} // namespace kesta

int kestaMain(int argc, char **argv)
{
    kesta::Run run;
    int code;
    try {
        run.options = kesta::parseOptions(argc, argv);
        code = kesta::runAll(run);
    } catch (const kesta::RunEnded &e) {
        code = e.code;
    } catch (const std::bad_alloc &) {
        run.say("memory allocation failed\n");
        code = KESTA_BAD_COMMAND_LINE;
    }
    kesta::closeRun(run);
    if (code == KESTA_OK)
        kesta::finish(run);
    fflush(stdout);
    return code;
}

const char *kestaProgramTag(void)
{
    return CMOS_FILE_CREATOR_PREFIX KESTA_BUILD_ID;
}

int kestaDecodeHex(const char *text, uint8_t *out, int outSize)
{
    // A character that is no digit counts its code minus 0x37, as 'A'-'F' do.
    auto nibble = [](char c) -> int {
        int d = biosHexDigit(c);
        return d >= 0 ? d : (int)(unsigned char)c - 0x37;
    };
    int limit = outSize < (int)kesta::kPasswordSize ? outSize : (int)kesta::kPasswordSize;
    size_t len = strlen(text);
    if (len > kesta::kPasswordTextSize)
        len = kesta::kPasswordTextSize;
    int n = 0;
    for (size_t i = 0; i < len && n < limit; i += 2, n++) {
        int high = nibble(text[i]);
        int low = i + 1 < len ? nibble(text[i + 1]) : 0;
        out[n] = (uint8_t)(high * 16 + low);
    }
    return n;
}
