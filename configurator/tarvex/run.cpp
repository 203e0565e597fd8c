// The run of tarvex: its options, the command list, the machine's build id,
// the two kesta runs around the edit, and the one way out.
#include "run.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "biosservice.h"
#include "check_values.h"
#include "command_kinds.h"
#include "evaluate.h"
#include "machine_lock.h"

static const char kUpdateText[] = "/Update /Noreboot /Quiet";
// /installercodes: the Windows installer's codes configuration managers act on.
constexpr int kExitRestartNeeded = 3010;  // success, restart required
constexpr int kExitMachineBusy = 1618;    // another installation is in progress
static const char kCaptureText[] = "/Capture /Quiet";
static_assert(kKestaPasswordMax == kKestaArgsMax - (sizeof kUpdateText - 1) - (sizeof " /pap " - 1),
              "the password limit is the update's");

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

namespace {
// A buffer that held the password is cleared however the run goes on.
struct WipeOnExit {
    char *text;
    size_t size;
    ~WipeOnExit() { memset(text, 0, size); }
};
} // namespace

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
    run.messages.start();
    run.verbose = o.verbose;
    startLibrary(run);
    openBiosDriver(run);
    run.driverOpen = true;
    if (o.badSwitchAt != 0) {
        if (o.badSwitchTwice)
            tvPrintf("%s is given twice; nothing is changed.\n", o.args[(size_t)o.badSwitchAt]);
        else
            tvPrintf("%s must be followed by the name of a file; nothing is changed.\n", o.args[(size_t)o.badSwitchAt]);
        tarvexExit(1);
    }
    if (run.verbose)
        tvPrintf("Calling checkforcontrolfile: %2.2x, %p \n", (unsigned)o.argc(), (const void *)&run.tokens);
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
        endOnRefusal(readControlFile(run.tokens, run.controlFileName, run.verbose));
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
        endOnRefusal(commandLineToArray(run.tokens, (int)o.commandArgs.size(), o.commandArgs.data(), run.verbose));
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
    run.failure = Outcome::Password;
    takePasswordValue(run, o.password);
    run.failure = Outcome::Refused;
}

// The command list, the password and the data file of a file-only run.
// Returns true for a file-only run.
static bool collectCommands(TarvexRun &run)
{
    const TarvexOptions &o = run.options;
    int fromControlFile = checkForControlFile(run);
    if (run.verbose)
        tvPrintf("Returned from checkforcontrolfile()\n");
    run.commands = parseCommands(run.tokens);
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
    if (!hasCommand(run.commands)) {
        if (fromControlFile)
            tvPrintf("The control file %s holds no command: there is nothing to change.\n", run.controlFileName);
        else
            tvPrintf("The command line holds no command: there is nothing to change.\n");
        tarvexExit(1);
    }
    // Any /file token makes the run file-only, also one that a stray word
    // before it takes as its value: such a run must not meet the machine.
    bool fileOnly = false;
    const std::vector<std::string> &texts = run.tokens.texts;
    for (size_t i = 0; i < texts.size(); i++) {
        if (!sameText(texts[i].c_str(), "/file"))
            continue;
        tvPrintf("Work with file only, do not update the machine.\n");
        if (i + 1 >= texts.size()) {
            tvPrintf("/file must be followed by the name of a CMOS file.\n");
            tarvexExit(1);
        }
        snprintf(run.dataFileName, sizeof run.dataFileName, "%s", texts[i + 1].c_str());
        fileOnly = true;
        break;
    }
    endOnRefusal(checkNewPasswords(run.commands, run.unchangedNote));
    run.fileOnly = fileOnly;
    return fileOnly;
}

// The evaluation of the run's commands on `buf`: its complaints printed,
// a refusal ends the run. Returns 0, or 1 when a command could not be
// evaluated.
static int evaluate(TarvexRun &run, CmosBuffers &buf)
{
    // A report lists the words before and after; a run without one need not
    // read them.
    bool report = run.options.reportFile || run.options.logFile;
    Evaluation ev = evaluateSelections(run.def, run.commands, buf, run.cmos.subject, run.unchangedNote,
                                       report ? ReadBack::Words : ReadBack::Bytes);
    for (const std::string &c : ev.complaints)
        tvPrintf("%s", c.c_str());
    endOnRefusal(run.def, ev.refusal);
    run.changes = std::move(ev.changes);
    return ev.result;
}

// The build a data file is of: the id of its block 2, else the first two
// characters of its BIOS ID (kesta's capture has no block 2); "" when it
// names neither.
static std::string dataFileBuild(const CmosData &d)
{
    if (d.buildId[0])
        return d.buildId;
    if (!d.biosId[0])
        return "";
    return std::string((const char *)d.biosId, d.biosId[1] ? 2 : 1);
}

// Whether a command sets a new administrator password: its stored form is
// the BIOS's hash, a chain of requests that another run's chain breaks.
static bool hashesPassword(const CommandList &commands)
{
    for (const Command &c : commands)
        if (c.slashed() && c.row && c.row->kind == CK_PASSWORD && c.row->admin)
            return true;
    return false;
}

// The pass on the data file alone, with the definition file of the build
// id it carries. Returns true when the file was saved, or, with /ifneeded,
// left as it is since it already holds the edit.
static bool passOnTheFile(TarvexRun &run)
{
    run.failure = Outcome::Failed;
    FolderHold folder;
    endOnRefusal(folder.take(run.dataFileName));
    endOnRefusal(loadCmosFile(run.cmos, run.dataFileName, NULL, run.unchangedNote));
    CmosBuffers buf = cmosBuffers(run.cmos);
    // A listing made on another build would set its settings at this
    // build's places.
    std::string build = dataFileBuild(run.cmos);
    std::string what = build.empty() ? textOf("the CMOS file %s names no build", run.dataFileName)
                                     : textOf("the CMOS file %s is of build %s", run.dataFileName, build.c_str());
    run.failure = Outcome::Refused;
    endOnRefusal(checkForBuild(run.commands, build.empty() ? "" : build.c_str(), what, run.unchangedNote));
    run.failure = Outcome::Failed;
    // The id comes from the file, not the machine, and goes into a file
    // name: letters and digits only, so it cannot point elsewhere.
    for (const char *c = run.cmos.buildId; *c; c++) {
        if (!isalnum((unsigned char)*c)) {
            tvPrintf("The CMOS file %s names a build id that is not letters and digits.\n", run.dataFileName);
            tarvexExit(1);
        }
    }
    readDefinition(run, run.cmos.buildId);
    run.failure = Outcome::Refused;
    if (evaluate(run, buf) != 0)
        return false;
    run.failure = Outcome::Failed;
    refreshCmosCrc(buf);
    bool same = cmosFileHolds(run.cmos);
    run.outcome = same ? Outcome::Unchanged : Outcome::Changed;
    if (same && run.options.ifNeeded) {
        tvPrintf("The CMOS file %s already has these settings; it was not rewritten.\n", run.dataFileName);
        return true;
    }
    endOnRefusal(saveCmosFile(run.cmos, &folder));
    return true;
}

// Whether the edit leaves the machine as the capture found it: no byte of
// the data file other than it was, and the machine's check values right
// (else an update would set them right, which is a change too).
static bool machineKeepsItsSettings(TarvexRun &run, const CmosData &captured)
{
    if (run.changes.changesAnything() || cmosFileBytes(captured) != cmosFileBytes(run.cmos))
        return false;
    // A refused request counts as installed, as kesta takes it.
    bool adminInstalled = (isPAPinst() & 1u) == 0;
    CheckValues v = judgeCheckValues(run.cmos, adminInstalled, run.passwordCodes);
    if (v.crcOk < 0 && run.options.ifNeeded)
        tvPrintf("The machine's NVRAM CRC could not be judged: %s; the settings are written.\n", v.notJudged);
    return v.checksumOk == 1 && v.crcOk == 1;
}

static void fileOnlyRun(TarvexRun &run)
{
    MachineLockHold machine;
    run.failure = Outcome::Failed;
    if (hashesPassword(run.commands))
        holdMachine(machine, &run.lockTaken);
    if (!passOnTheFile(run)) {
        tvPrintf("The CMOS file %s was not changed.\n", run.dataFileName);
        tarvexExit(1);
    }
}

// Whatever the commands would be refused for on the capture is refused
// before there is one: the machine is not read, no data file is written.
static void checkBeforeTheCapture(TarvexRun &run)
{
    std::string capture = textOf("CMOS file vornel%s.dat", run.buildId);
    Evaluation ev = checkCommands(run.def, run.commands, capture.c_str(), run.unchangedNote);
    for (const std::string &c : ev.complaints)
        tvPrintf("%s", c.c_str());
    endOnRefusal(run.def, ev.refusal);
    if (ev.result == 0)
        return;
    if (run.def.items.size() == 0)
        tvPrintf("The definition file %s gives no items; nothing is changed.\n", run.def.fileName);
    else
        tvPrintf("Nothing was captured and the machine was not changed.\n");
    tarvexExit(1);
}

// Check, capture, edit, save and update. The commands are checked against
// the machine's definition before the capture, so the edit of the capture
// takes them all.
static void machineRun(TarvexRun &run)
{
    run.failure = Outcome::Failed;
    MachineLockHold hold;
    holdMachine(hold, &run.lockTaken);
    int id = getMachineID(run);
    if (id != 0)
        postMessageAndExit(run.def, id);
    // Another build's listing, and commands the definition refuses, are
    // refusals of what was given; a definition file that is not there is
    // not.
    run.failure = Outcome::Refused;
    endOnRefusal(checkForBuild(run.commands, run.buildId, textOf("this machine is build %s", run.buildId),
                               run.unchangedNote));
    run.failure = Outcome::Failed;
    readDefinition(run, run.buildId);
    run.failure = Outcome::Refused;
    checkBeforeTheCapture(run);
    run.failure = Outcome::Failed;
    runKestaWithPassword(run, kCaptureText);
    // The folder's lock from the load to the save: another edit of the
    // file lands before or after this one.
    FolderHold folder;
    endOnRefusal(folder.take(run.dataFileName));
    endOnRefusal(loadCmosFile(run.cmos, run.dataFileName, NULL, run.unchangedNote));
    const CmosData captured = run.cmos;
    CmosBuffers buf = cmosBuffers(run.cmos);
    run.failure = Outcome::Refused;
    if (evaluate(run, buf) != 0) {
        // The check before the capture found nothing: not reached.
        tvPrintf("Neither the CMOS file %s nor the machine was changed.\n", run.dataFileName);
        tarvexExit(1);
    }
    run.failure = Outcome::Failed;
    // The BIOS installs whatever stands in its new-password request area
    // at the update; a failed or interrupted run may have left something
    // there. tarvex's password commands write the password selections,
    // never this area: the update hands it over empty.
    memset(buf.image + BIOS_NEW_PASSWORD_OFFSET, 0, BIOS_ADMIN_PASSWORD_MAX_CODES);
    refreshCmosCrc(buf);
    bool same = machineKeepsItsSettings(run, captured);
    if (same && run.options.ifNeeded) {
        // The boot's one update stays unspent, and no CMOS location is
        // written.
        tvPrintf("The machine already has these settings; nothing was written.\n");
        run.outcome = Outcome::Unchanged;
        return;
    }
    endOnRefusal(saveCmosFile(run.cmos, &folder));
    folder.release();
    runKestaWithPassword(run, kUpdateText);
    run.outcome = same ? Outcome::Unchanged : Outcome::Changed;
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

namespace {

// Every line the run prints goes on to where it went before, and into the
// run's messages.
struct Listener {
    BiosOutputFn next;
    void *nextContext;
    MessageLog *log;

    static void take(void *context, const char *text, size_t length)
    {
        Listener *l = (Listener *)context;
        l->log->take(text, length);
        if (l->next)
            l->next(l->nextContext, text, length);
        else
            fwrite(text, 1, length, stdout);
    }
};

// What the run ended as, from the code it ended with and where it stood.
Outcome outcomeOf(const TarvexRun &run, int code)
{
    if (code == 9)
        return Outcome::NoDriver;
    if (code == 0)
        return run.outcome;
    if (run.kestaCode > 0)
        return outcomeOfKesta(run.kestaCode);
    if (run.lockTaken == OS_LOCK_BUSY)
        return Outcome::Busy;
    return run.failure;
}

std::string maskedCommandLine(const TarvexOptions &o)
{
    std::string line;
    std::vector<std::string> shown = shownTokens(o.args.data(), o.argc());
    for (int i = 1; i < o.argc(); i++)
        line += (i > 1 ? " " : "") + shown[(size_t)i];
    return line;
}

// The report and the log of the run, where asked for. Returns the exit
// code: a document that could not be written turns a success into 1.
int report(TarvexRun &run, Outcome outcome, int code)
{
    const TarvexOptions &o = run.options;
    if (!o.reportFile && !o.logFile)
        return code;
    RunFacts f;
    f.haveMachine = run.driverOpen;
    if (run.driverOpen) {
        // Read after the run's last line, which stays last: no diagnostics.
        biosSetVerbose(0);
        f.machine = readMachineFacts();
    }
    f.fileMode = run.fileOnly;
    if (run.controlFileName[0]) {
        f.controlName = run.controlFileName;
        f.controlSha256 = run.tokens.controlSha256();
    }
    f.commandLine = maskedCommandLine(o);
    f.dataFile = run.dataFileName;
    f.forBuild = forBuildOf(run.commands);
    f.outcome = outcome;
    f.exitCode = code;
    f.kestaCode = run.kestaCode;
    f.restartNeeded = outcome == Outcome::Changed && !run.fileOnly;
    f.changes = &run.changes;
    f.messages = run.messages.lines();
    if (writeRunDocuments(runDocument(f), o.reportFile, o.logFile))
        return code;
    return code == 0 || code == kExitRestartNeeded ? 1 : code;
}

} // namespace

int tarvexMain(int argc, char **argv)
{
    int code = 1;
    TarvexRun state;
    Listener listener = { nullptr, nullptr, &state.messages };
    biosGetOutput(&listener.next, &listener.nextContext);
    biosSetOutput(Listener::take, &listener);
    try {
        state.options = parseTarvexArguments(argc, argv);
        code = run(state);
    } catch (const TarvexExit &e) {
        code = e.code;
    } catch (const std::bad_alloc &) {
        tvPrintf("memory allocation failed");
        code = 1;
    }
    fflush(stdout);
    biosSetOutput(listener.next, listener.nextContext);
    Outcome outcome = outcomeOf(state, code);
    if (state.options.installerCodes) {
        if (outcome == Outcome::Changed && !state.fileOnly)
            code = kExitRestartNeeded;
        else if (outcome == Outcome::Busy)
            code = kExitMachineBusy;
    }
    try {
        code = report(state, outcome, code);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "The run's report could not be made: memory allocation failed.\n");
        code = code == 0 || code == kExitRestartNeeded ? 1 : code;
    }
    CloseBIOSHANDLE();
    return code;
}
