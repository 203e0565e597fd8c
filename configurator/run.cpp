// The run of tarvex: its options, the command array, the machine's
// build id, the two kesta runs around the edit, and the one way out.
#include "run.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "biosservice.h"
#include "evaluate.h"
#include "machine_hold.h"
#include "os.h"

static const char kUpdateText[] = "/Update /Noreboot /Quiet";
static const char kCaptureText[] = "/Capture /Quiet";
static_assert(kKestaPasswordMax == kKestaArgsMax - (sizeof kUpdateText - 1) - (sizeof " /pap " - 1),
              "the password limit is the update's");

MachineRun::~MachineRun() { memset(password, 0, sizeof password); }

[[noreturn]] static void usage(void)
{
    static const char *const lines[] = {
        "\nUsage:\n",
        "\nTarvex7Q [filename.ext] [/cmosTokenName] [cmosTokenNameSettings] [/PAP scancodes]\n",
        "  where:  filename.ext  : Optional text file name containing one or more commands\n",
        "\n\n",
        "\nExample1: Tarvex7Q cmosDiskettelessMode enable\n",
        "   sets the Bios Setup option Disketteless Mode to enabled\n",
        "\nExample2: Tarvex7Q CONFIG1.DAT\n",
        "   process the config edit commands in the file CONFIG1.DAT\n",
        "\nExample3: Tarvex7Q /newpap 2D142106 \n",
        "   adds the admin password WEN3\n",
        "\nExample4: Tarvex7Q CONFIG1.DAT /PAP 2D1E2106 \n",
        "   process the config edit commands in the file CONFIG1.DAT with admin password WEN3\n",
    };
    for (const char *l : lines)
        tvPrintf("%s", l);
    tarvexExit(1);
}

// ------------------------------------------------- steps both programs take

void startLibrary(const MachineRun &run)
{
    biosSetProgram(BIOS_PROGRAM_TARVEX);
    biosSetVerbose(run.verbose ? 1 : 0);
    biosSetSecretLocations(NULL, 0);
}

void openBiosDriver(const MachineRun &run)
{
    if (GetBIOSHANDLE() != OS_INVALID_HANDLE)
        return;
    if (run.verbose) {
        tvPrintf("Unable to get BIOS driver handle \n");
        tvPrintf("ErrorCode ==> %8.8lx \n", (unsigned long)biosLastError());
    }
    tarvexExit(9);
}

int getMachineID(MachineRun &run)
{
    if (run.verbose)
        tvPrintf("getMachineID()\n");
    char BiosIDString[12] = {};
    if (!getBIOSVPD(BiosIDString)) {
        run.buildId[0] = 0;
        return MSG_NO_BIOS_ID;
    }
    run.buildId[0] = BiosIDString[0];
    run.buildId[1] = BiosIDString[0] ? BiosIDString[1] : 0;
    run.buildId[2] = 0;
    if (run.verbose) {
        tvPrintf("BiosIDString: %s\n", BiosIDString);
        tvPrintf("\nMachineBuildIDName is %s\n", run.buildId);
    }
    return 0;
}

namespace {
// A buffer that held the password is cleared however the run goes on.
struct WipeOnExit {
    char *text;
    size_t size;
    ~WipeOnExit() { memset(text, 0, size); }
};
} // namespace

void readDefinition(MachineRun &run, const char *buildId)
{
    read_def_file(run.def, buildId, run.verbose);
    std::vector<BiosLocationRange> secret;
    for (const CmosRange &r : passwordLocations(run.def))
        secret.push_back({ (uint16_t)r.first, (uint16_t)r.last });
    biosSetSecretLocations(secret.empty() ? NULL : secret.data(), (int)secret.size());
}

void takePasswordValue(MachineRun &run, const char *value)
{
    if (value[0] == '@') {
        const char *name = value + 1;
        // kesta's argument text is split at blanks and commas.
        if (name[0] == 0 || strpbrk(name, " ,\t\n")) {
            tvPrintf("/PAP @FILE needs a file name without blanks or commas%s.\n", tvUnchangedNote());
            tarvexExit(1);
        }
        if (strlen(value) > kKestaPasswordMax) {
            tvPrintf("The /PAP file name is longer than %u characters.\n", (unsigned)kKestaPasswordMax - 1);
            tarvexExit(1);
        }
        char codes[BIOS_PASSWORD_TEXT_MAX + 1];
        WipeOnExit wipe = { codes, sizeof codes };
        int error = 0;
        BiosPasswordFile got = biosReadPasswordFile(name, codes, sizeof codes, &error);
        if (got != BIOS_PASSWORD_FILE_OK) {
            tvPrintf("The /PAP password file %s %s%s%s%s.\n", name, biosPasswordFileProblem(got), error ? ": " : "",
                     error ? strerror(error) : "", tvUnchangedNote());
            tarvexExit(1);
        }
    } else if (!biosIsPasswordText(value)) {
        // Anything else would reach kesta's argument text, where a comma or
        // a blank starts another kesta option.
        tvPrintf("The /PAP value is refused: it must be the administrator password as 1 to 12 scan codes, each two "
                 "hexadecimal digits, or @FILE naming a file whose first line holds them%s.\n",
                 tvUnchangedNote());
        tarvexExit(1);
    }
    strcpy(run.password, value);
    run.havePassword = true;
}

bool runKesta(MachineRun &run, const char *dataFile, const char *argumentText)
{
    char program[32];
    snprintf(program, sizeof program, "kesta%s.exe", run.buildId);
    char text[kKestaArgsMax + 1];
    WipeOnExit wipe = { text, sizeof text };
    if ((size_t)snprintf(text, sizeof text, "%s", argumentText) >= sizeof text) {
        tvPrintf("The kesta arguments are longer than %u characters.\n", (unsigned)kKestaArgsMax);
        tarvexExit(1);
    }
    const char *words[4 + kKestaArgsMax / 2];
    int count = 0;
    words[count++] = program;
    words[count++] = dataFile;
    if (run.verbose && run.kestaDiagnostics)
        words[count++] = "/v";
    for (char *p = text; *p;) {
        while (*p && isWordBreak(*p))
            *p++ = 0;
        if (!*p)
            break;
        words[count++] = p;
        while (*p && !isWordBreak(*p))
            p++;
    }
    // kesta writes to the same console: our lines must come out first.
    fflush(stdout);
    fflush(stderr);
    uint32_t code = 0;
    if (osRunProgram(program, words, count, &code) != 0)
        return false;
    if (code != 0)
        postMessageAndExit(run.def, (int64_t)code);
    return true;
}

// ---------------------------------------------------------------- tarvex

// The two kesta runs of tarvex, on vornel<id>.dat, with the /PAP password
// when one was given. kesta not starting ends the run without a message.
static void runKestaWithPassword(TarvexRun &run, const char *text)
{
    char full[kKestaArgsMax + 1];
    WipeOnExit wipe = { full, sizeof full };
    if (run.havePassword)
        snprintf(full, sizeof full, "%s /pap %s", text, run.password);
    else
        snprintf(full, sizeof full, "%s", text);
    snprintf(run.dataFileName, sizeof run.dataFileName, "vornel%s.dat", run.buildId);
    if (!runKesta(run, run.dataFileName, full))
        tarvexExit(1);
}

// Diagnostics switch, banner and the driver, which comes before every
// other option.
static void startUp(TarvexRun &run)
{
    const TarvexOptions &o = run.options;
    tvPrintf("Tarvex BIOS setup configurator  Version 1.0  (C) 2026 Vornel tools team\n");
    run.verbose = o.verbose;
    startLibrary(run);
    openBiosDriver(run);
    if (run.verbose)
        tvPrintf("Calling checkforcontrolfile: %2.2x, %p \n", (unsigned)o.argc(), run.commands.tokens.data());
    if (o.first == FIRST_NONE)
        usage();
}

// Returns 1 when the commands came from a control file, else 0.
static int checkForControlFile(TarvexRun &run)
{
    const TarvexOptions &o = run.options;
    // The first argument as diagnostics may show it: it could be a password
    // option with its value glued on.
    std::string shown = shownToken(o.args.data(), 1);
    if (run.verbose)
        tvPrintf("checkForControlFile: argv[1]= %s\n", shown.c_str());
    switch (o.first) {
    case FIRST_CONTROL_FILE:
        if (run.verbose)
            tvPrintf("checkforControfile: control file specified: %s\n", shown.c_str());
        if (strlen(o.controlFile) > kControlNameMax) {
            tvPrintf("The control file name is longer than %u characters.\n", (unsigned)kControlNameMax);
            tarvexExit(1);
        }
        strcpy(run.controlFileName, o.controlFile);
        readControlFile(run.commands, run.controlFileName, run.verbose);
        return 1;
    case FIRST_LIST:
        if (run.verbose)
            tvPrintf("checkForControlFile: calling getMachineBuildID\n");
        getMachineID(run);
        if (run.verbose)
            tvPrintf("checkForControlFile: calling read_def_file:  buildIDname: %s \n", run.buildId);
        readDefinition(run, run.buildId);
        displaySelections(run.def.items, run.verbose);
        tarvexExit(1);
    case FIRST_USAGE:
        usage();
    default:
        commandLineToArray(run.commands, o.argc(), o.args.data(), run.verbose);
        return 0;
    }
}

static void takePassword(TarvexRun &run)
{
    const TarvexOptions &o = run.options;
    if (o.papAt == 0)
        return;
    // An empty value would leave kesta a "/pap" with nothing after it.
    if (!o.password || o.password[0] == 0) {
        tvPrintf("/PAP must be followed by the administrator password.\n");
        tarvexExit(1);
    }
    takePasswordValue(run, o.password);
}

// The command array, the password and the data file of a file-only run.
// Returns true for a file-only run.
static bool collectCommands(TarvexRun &run)
{
    const TarvexOptions &o = run.options;
    int fromControlFile = checkForControlFile(run);
    if (run.verbose)
        tvPrintf("Returned from checkforcontrolfile()\n");
    Commands &c = run.commands;
    listCommands(c);
    takePassword(run);
    // An empty argument would end the command list early and hide what
    // follows it, /file included.
    if (o.firstEmpty != 0) {
        tvPrintf("Argument %d is empty; nothing is changed.\n", o.firstEmpty);
        tarvexExit(1);
    }
    // The data file is looked for among the commands only: on the command
    // line after a control file it would be passed over and the machine
    // updated instead.
    if (fromControlFile && o.fileAfterControlFile != 0) {
        tvPrintf("/file must stand in the control file %s, not on the command line; nothing is changed.\n",
                 shownToken(o.args.data(), 1).c_str());
        tarvexExit(1);
    }
    // A run that sets nothing must not end as a success that changed nothing.
    if (!hasCommand(c)) {
        if (fromControlFile)
            tvPrintf("The control file %s holds no command: there is nothing to change.\n", run.controlFileName);
        else
            tvPrintf("The command line holds no command: there is nothing to change.\n");
        tarvexExit(1);
    }
    bool fileOnly = false;
    for (int i = 0; i < c.refCount && !fileOnly; i++) {
        if (!sameText(c.refs[i], "/file"))
            continue;
        tvPrintf("Work with file only, do not update the machine.\n");
        if (i + 1 >= c.refCount) {
            tvPrintf("/file must be followed by the name of a CMOS file.\n");
            tarvexExit(1);
        }
        strcpy(run.dataFileName, c.refs[i + 1]);
        fileOnly = true;
    }
    checkNewPasswords(c.refCount, c.refs);
    return fileOnly;
}

static int evaluate(TarvexRun &run, CmosBuffers &buf)
{
    return evaluateSelections(run.def, run.commands.refCount, run.commands.refs, buf, run.cmos.subject);
}

// The pass on the data file alone, with the definition file of the build
// id it carries. Returns true when the file was saved.
static bool passOnTheFile(TarvexRun &run)
{
    loadCmosFile(run.cmos, run.dataFileName);
    CmosBuffers buf = cmosBuffers(run.cmos);
    // The id comes from the file, not the machine, and goes into a file
    // name: letters and digits only, so it cannot point elsewhere.
    for (const char *c = run.cmos.buildId; *c; c++) {
        if (!isalnum((unsigned char)*c)) {
            tvPrintf("The CMOS file %s names a build id that is not letters and digits.\n", run.dataFileName);
            tarvexExit(1);
        }
    }
    readDefinition(run, run.cmos.buildId);
    if (evaluate(run, buf) != 0)
        return false;
    refreshCmosCrc(buf);
    saveCmosFile(run.cmos);
    return true;
}

static void fileOnlyRun(TarvexRun &run)
{
    if (!passOnTheFile(run)) {
        tvPrintf("The CMOS file %s was not changed.\n", run.dataFileName);
        tarvexExit(1);
    }
}

// Capture, edit, save and update. A first pass that fails drops its
// changes and tries once more on the capture alone; the machine is then
// not updated, and the run says so.
static void machineRun(TarvexRun &run)
{
    MachineHold hold;
    int id = getMachineID(run);
    if (id != 0)
        postMessageAndExit(run.def, id);
    readDefinition(run, run.buildId);
    runKestaWithPassword(run, kCaptureText);
    loadCmosFile(run.cmos, run.dataFileName);
    CmosBuffers buf = cmosBuffers(run.cmos);
    if (evaluate(run, buf) != 0) {
        if (passOnTheFile(run))
            tvPrintf("The CMOS file %s was changed, but the machine was not updated.\n", run.dataFileName);
        else
            tvPrintf("Neither the CMOS file %s nor the machine was changed.\n", run.dataFileName);
        tarvexExit(1);
    }
    refreshCmosCrc(buf);
    saveCmosFile(run.cmos);
    runKestaWithPassword(run, kUpdateText);
}

static int run(TarvexRun &run)
{
    startUp(run);
    if (collectCommands(run))
        fileOnlyRun(run);
    else
        machineRun(run);
    // Only reached once the change is saved (and written back). In
    // file-only mode no build id was read from the machine: name the
    // file's own.
    const char *shown = run.buildId[0] ? run.buildId : run.cmos.buildId;
    tvPrintf("\nTarvex%s - completed successfully\n", shown);
    return 0;
}

int tarvexMain(int argc, char **argv)
{
    int code = 1;
    try {
        TarvexRun state;
        state.options = parseTarvexArguments(argc, argv);
        code = run(state);
    } catch (const TarvexExit &e) {
        code = e.code;
    } catch (const std::bad_alloc &) {
        tvPrintf("memory allocation failed");
        code = 1;
    }
    CloseBIOSHANDLE();
    return code;
}
