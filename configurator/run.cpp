// The run of tarvex: start-up options, the command array, the machine's
// build id, the two kesta runs around the edit, and the one way out.
#include "run.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "biosservice.h"
#include "evaluate.h"
#include "machine_hold.h"
#include "os.h"

// The longest kesta argument text is the update's with the password.
static const char kUpdateText[] = "/Update /Noreboot /Quiet";
static const char kCaptureText[] = "/Capture /Quiet";
static const size_t kPasswordFits = kKestaArgsMax - (sizeof kUpdateText - 1) - (sizeof " /pap " - 1);

TarvexRun::~TarvexRun() { memset(password, 0, sizeof password); }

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

int getMachineID(TarvexRun &run)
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

// Reads vornel<id>.def into the run and tells the library which CMOS
// locations now hold password material, so that no dump shows them.
static void readDefinition(TarvexRun &run, const char *buildId)
{
    read_def_file(run.def, buildId, run.verbose);
    std::vector<BiosLocationRange> secret;
    for (const CmosRange &r : passwordLocations(run.def))
        secret.push_back({ (uint16_t)r.first, (uint16_t)r.last });
    biosSetSecretLocations(secret.empty() ? NULL : secret.data(), (int)secret.size());
}

static bool isBreak(char c) { return c == ' ' || c == ',' || c == '\n'; }

void runKesta(TarvexRun &run, const char *argumentText)
{
    char program[32];
    snprintf(program, sizeof program, "kesta%s.exe", run.buildId);
    snprintf(run.dataFileName, sizeof run.dataFileName, "vornel%s.dat", run.buildId);
    char text[kKestaArgsMax + 1];
    WipeOnExit wipe = { text, sizeof text };
    if ((size_t)snprintf(text, sizeof text, "%s", argumentText) >= sizeof text) {
        tvPrintf("The kesta arguments are longer than %u characters.\n", (unsigned)kKestaArgsMax);
        tarvexExit(1);
    }
    const char *argv[4 + kKestaArgsMax / 2];
    int argc = 0;
    argv[argc++] = program;
    argv[argc++] = run.dataFileName;
    if (run.verbose)
        argv[argc++] = "/v";
    for (char *p = text; *p;) {
        while (*p && isBreak(*p))
            *p++ = 0;
        if (!*p)
            break;
        argv[argc++] = p;
        while (*p && !isBreak(*p))
            p++;
    }
    // kesta writes to the same console: our lines must come out first.
    fflush(stdout);
    uint32_t code = 0;
    if (osRunProgram(program, argv, argc, &code) != 0)
        tarvexExit(1);
    if (code != 0)
        postMessageAndExit(run.def, (int64_t)code);
}


static void runKestaWithPassword(TarvexRun &run, const char *text)
{
    char full[kKestaArgsMax + 1];
    WipeOnExit wipe = { full, sizeof full };
    if (run.havePassword)
        snprintf(full, sizeof full, "%s /pap %s", text, run.password);
    else
        snprintf(full, sizeof full, "%s", text);
    runKesta(run, full);
}

// ---------------------------------------------------------------- stages

// Diagnostics switch, banner and the driver, which comes before every
// other option.
static void startUp(TarvexRun &run, int argc, char **argv)
{
    tvPrintf("Tarvex BIOS setup configurator  Version 1.0  (C) 2026 Vornel tools team\n");
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        if ((a[0] == '/' || a[0] == '-') && (a[1] == 'v' || a[1] == 'V'))
            run.verbose = true;
    }
    biosSetProgram(BIOS_PROGRAM_TARVEX);
    biosSetVerbose(run.verbose ? 1 : 0);
    biosSetSecretLocations(NULL, 0);
    if (GetBIOSHANDLE() == OS_INVALID_HANDLE) {
        if (run.verbose) {
            tvPrintf("Unable to get BIOS driver handle \n");
            tvPrintf("ErrorCode ==> %8.8lx \n", (unsigned long)biosLastError());
        }
        tarvexExit(9);
    }
    if (run.verbose)
        tvPrintf("Calling checkforcontrolfile: %2.2x, %p \n", (unsigned)argc, (void *)run.commands.tokens);
    if (argc < 2)
        usage();
}

static int checkForControlFile(TarvexRun &run, int argc, char **argv)
{
    const char *first = argv[1];
    if (run.verbose)
        tvPrintf("checkForControlFile: argv[1]= %s\n", first);
    if (first[0] != 0 && first[0] != '/') {
        if (run.verbose)
            tvPrintf("checkforControfile: control file specified: %s\n", first);
        if (strlen(first) > kControlNameMax) {
            tvPrintf("The control file name is longer than %u characters.\n", (unsigned)kControlNameMax);
            tarvexExit(1);
        }
        strcpy(run.controlFileName, first);
        readControlFile(run.commands, run.controlFileName, run.verbose);
        return 1;
    }
    if (sameText(first, "/h")) {
        if (run.verbose)
            tvPrintf("checkForControlFile: calling getMachineBuildID\n");
        getMachineID(run);
        if (run.verbose)
            tvPrintf("checkForControlFile: calling read_def_file:  buildIDname: %s \n", run.buildId);
        readDefinition(run, run.buildId);
        displaySelections(run.def.items, run.verbose);
        tarvexExit(1);
    }
    if (strcmp(first, "/?") == 0)
        usage();
    commandLineToArray(run.commands, argc, argv, run.verbose);
    return 0;
}

static void findPassword(TarvexRun &run, int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (!sameText(argv[i], "/pap"))
            continue;
        // An empty value would leave kesta a "/pap" with nothing after it.
        if (i + 1 >= argc || argv[i + 1][0] == 0) {
            tvPrintf("/PAP must be followed by the administrator password.\n");
            tarvexExit(1);
        }
        if (strlen(argv[i + 1]) > kPasswordFits) {
            tvPrintf("The /PAP password is longer than %u characters.\n", (unsigned)kPasswordFits);
            tarvexExit(1);
        }
        strcpy(run.password, argv[i + 1]);
        run.havePassword = true;
        return;
    }
}

// The command array, the password and the data file of a file-only run.
// Returns true for a file-only run.
static bool collectCommands(TarvexRun &run, int argc, char **argv)
{
    checkForControlFile(run, argc, argv);
    if (run.verbose)
        tvPrintf("Returned from checkforcontrolfile()\n");
    Commands &c = run.commands;
    listCommands(c);
    findPassword(run, argc, argv);
    // An empty argument would end the command list early and hide what
    // follows it, /file included.
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] == 0) {
            tvPrintf("Argument %d is empty; nothing is changed.\n", i);
            tarvexExit(1);
        }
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
    return evaluateSelections(run.def, run.commands.refCount, run.commands.refs, buf, run.dataFileName);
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

static void run(TarvexRun &run, int argc, char **argv)
{
    startUp(run, argc, argv);
    if (collectCommands(run, argc, argv))
        fileOnlyRun(run);
    else
        machineRun(run);
    // Only reached once the change is saved (and written back). In
    // file-only mode no build id was read from the machine: name the
    // file's own.
    const char *shown = run.buildId[0] ? run.buildId : run.cmos.buildId;
    tvPrintf("\nTarvex%s - completed successfully\n", shown);
    tarvexExit(0);
}

int tarvexMain(int argc, char **argv)
{
    int code = 1;
    try {
        TarvexRun state;
        run(state, argc, argv);
    } catch (const TarvexExit &e) {
        code = e.code;
    } catch (const std::bad_alloc &) {
        tvPrintf("memory allocation failed");
        code = 1;
    }
    CloseBIOSHANDLE();
    return code;
}
