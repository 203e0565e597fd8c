// The run of tarvex-query: read the machine (through a kesta capture into
// a file of its own) or a data file, then list, check or print JSON. It
// never saves a data file and never starts an update.
#include "query_run.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "biosservice.h"
#include "check_values.h"
#include "cmos_data_file.h"
#include "commands.h"
#include "data_file.h"
#include "def_file.h"
#include "evaluate.h"
#include "machine_facts.h"
#include "machine_run.h"
#include "os.h"
#include "query.h"
#include "reading.h"

namespace {

constexpr int kExitDrift = 2;
// The shape of the /json document (docs/tarvex-query.schema.json): raised
// with every change a reader of the document would notice.
constexpr int kSchemaVersion = 2;

struct QueryRun : MachineRun {
    QueryRun() { unchangedNote = ""; }

    bool json = false;
    const char *dataFile = NULL;     // /file's
    const char *controlFile = NULL;  // /check's
    CommandList controlCommands;     // its commands, password commands taken out
    int passwordCommandsPassedOver = 0;
    std::string captureFile;  // ours while it exists; removed however the run ends
    int adminInstalled = -1;  // the BIOS's answer: 1, 0; -1 not asked
    std::string biosVersion;  // the machine's whole version string, when read
    // False for the inventory of a machine whose password was not given, or
    // whose build has no definition file; why, in words and as a key.
    bool settingsRead = true;
    std::string settingsNotRead;
    const char *settingsNotReadBecause = "";
    MachineFacts facts;  // the machine's, when it was read
    std::string controlSha256;
    std::string forBuild;  // the control file's /forBuild
    // The machine's check values: 1 they match, 0 they do not, -1 not judged.
    int checksumOk = -1, crcOk = -1, checkWordOk = -1;

    ~QueryRun()
    {
        if (!captureFile.empty())
            remove(captureFile.c_str());
    }
};

// Every message, numbered or not, and the library's diagnostics go to
// standard error: standard output carries only what the run was asked for.
void toStderr(void *, const char *text, size_t length) { fwrite(text, 1, length, stderr); }

// Standard output is the answer: a write that fails must not end as a
// listing, a compliance or a document that was never delivered.
[[noreturn]] void outputFailed()
{
    tvPrintf("tarvex-query: standard output could not be written: %s\n", strerror(errno));
    tarvexExit(1);
}

void out(const std::string &text)
{
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size())
        outputFailed();
}

[[noreturn]] void usage(FILE *to)
{
    fprintf(to, "tarvex-query  Version %s  (C) 2026 Vornel tools team\n"
                "\nUsage:\n"
                "tarvex-query [/file DATA] [/PAP scancodes|@FILE] [/check CONTROL] [/json] [/v]\n"
                "  (none)          list this machine's settings as a control file for tarvex\n"
                "  /file DATA      read the CMOS data file DATA instead of the machine\n"
                "  /PAP scancodes  the administrator password, for the capture (@FILE: from FILE's first line)\n"
                "  /check CONTROL  show what the control file would change: exit 0 nothing, 2 something\n"
                "  /json           one JSON document instead of lines\n",
            TARVEX_QUERY_VERSION);
    tarvexExit(1);
}

// The command line as the run needs it. Reading it prints nothing and ends
// nothing: it stops at the first finding that ends the run, and the run
// reports it (after the /PAP values met before it, each checked in turn as
// the run takes it).
struct QueryOptions {
    enum Stop { GO, USAGE, EMPTY, NO_VALUE, LONG_DATA_NAME, UNKNOWN, TWICE };
    bool verbose = false, json = false;
    const char *dataFile = NULL;     // /file's
    const char *controlFile = NULL;  // /check's
    std::vector<const char *> passwords;  // every /PAP value, in order
    Stop stop = GO;
    int stopAt = 0;             // the argument it names
    const char *what = NULL;    // NO_VALUE: what must follow it
};

QueryOptions parseArguments(int argc, char **argv)
{
    QueryOptions o;
    auto stop = [&](QueryOptions::Stop why, int at) {
        o.stop = why;
        o.stopAt = at;
        return o;
    };
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] == 0)
            return stop(QueryOptions::EMPTY, i);
        const char *what = NULL;
        if (sameText(a, "/file"))
            what = "the name of a CMOS file";
        else if (sameText(a, "/check"))
            what = "the name of a control file";
        else if (sameText(a, "/pap"))
            what = "the administrator password";
        if (what && (i + 1 >= argc || argv[i + 1][0] == 0)) {
            o.what = what;
            return stop(QueryOptions::NO_VALUE, i);
        }
        bool once = true;
        if ((a[0] == '/' || a[0] == '-') && (a[1] == 'v' || a[1] == 'V')) {
            o.verbose = true;
        } else if (sameText(a, "/file")) {
            once = !o.dataFile;
            o.dataFile = argv[i + 1];
            if (strlen(o.dataFile) > kDataNameMax)
                return stop(QueryOptions::LONG_DATA_NAME, i++);
            i++;
        } else if (sameText(a, "/check")) {
            once = !o.controlFile;
            o.controlFile = argv[++i];
        } else if (sameText(a, "/pap")) {
            once = o.passwords.empty();
            o.passwords.push_back(argv[++i]);
        } else if (sameText(a, "/json")) {
            once = !o.json;
            o.json = true;
        } else if (strcmp(a, "/?") == 0) {
            return stop(QueryOptions::USAGE, i);
        } else {
            return stop(QueryOptions::UNKNOWN, i);
        }
        if (!once)
            return stop(QueryOptions::TWICE, what ? i - 1 : i);
    }
    return o;
}

// The options into the run, or the run ends with the finding that stopped
// their reading.
void takeOptions(QueryRun &run, const QueryOptions &o, char **argv)
{
    run.verbose = o.verbose;
    run.json = o.json;
    run.dataFile = o.dataFile;
    run.controlFile = o.controlFile;
    for (const char *p : o.passwords)
        if (!run.havePassword)
            takePasswordValue(run, p);
        else
            endOnRefusal(checkPasswordValue(p, run.unchangedNote));
    switch (o.stop) {
    case QueryOptions::GO:
        return;
    case QueryOptions::USAGE:
        usage(stdout);
    case QueryOptions::EMPTY:
        tvPrintf("An empty argument is not accepted.\n");
        break;
    case QueryOptions::NO_VALUE:
        tvPrintf("%s must be followed by %s.\n", argv[o.stopAt], o.what);
        break;
    case QueryOptions::LONG_DATA_NAME:
        tvPrintf("The CMOS file name is longer than %u characters.\n", (unsigned)kDataNameMax);
        break;
    case QueryOptions::UNKNOWN:
        tvPrintf("tarvex-query does not accept the argument %s.\n", shownToken(argv, o.stopAt).c_str());
        usage(stderr);
    case QueryOptions::TWICE:
        tvPrintf("%s is given twice.\n", argv[o.stopAt]);
        break;
    }
    tarvexExit(1);
}

// A build id goes into file names: letters and digits only.
void requireLettersAndDigits(const char *id, const char *whose)
{
    for (const char *c = id; *c; c++) {
        if (!isalnum((unsigned char)*c)) {
            tvPrintf("%s names a build id that is not letters and digits.\n", whose);
            tarvexExit(1);
        }
    }
}

// The capture file of the process `id`: tvq and the id in eight
// hexadecimal digits, so that a later run can tell whose a file is.
std::string captureFileOf(uint32_t id)
{
    char name[32];
    snprintf(name, sizeof name, "tvq%08lx.dat", (unsigned long)id);
    return name;
}

// A capture file whose run has ended (killed before it could remove it)
// holds a machine's settings for nobody: remove it. A file of a process
// that still runs is left alone, and so is every other name.
void removeStaleCaptures()
{
    for (const std::string &name : osFolderNames("tvq", ".dat")) {
        if (name.size() != 15)
            continue;
        uint32_t id = 0;
        bool hex = true;
        for (size_t i = 3; i < 11 && hex; i++) {
            int d = biosHexDigit(name[i]);
            hex = d >= 0;
            id = id * 16u + (uint32_t)(d >= 0 ? d : 0);
        }
        if (hex && name == captureFileOf(id) && (id == osProcessId() || !osProcessRuns(id)))
            remove(name.c_str());
    }
}

// A name of our own in the current folder, where kesta runs and writes:
// created exclusively, so nobody else's file (or link) is ever used.
std::string newCaptureFile()
{
    removeStaleCaptures();
    std::string name = captureFileOf(osProcessId());
    FILE *f = osCreateExclusive(name.c_str());
    if (!f) {
        tvPrintf("No temporary CMOS file could be created in the current folder.\n");
        tarvexExit(1);
    }
    fclose(f);
    return name;
}

// The PC/AT checksum and the configurator's check word from the capture,
// the NVRAM CRC by the walk an update makes, over the BIOS's list in its
// segment.
void judgeChecks(QueryRun &run)
{
    CheckValues v = judgeCheckValues(run.cmos, run.adminInstalled == 1, run.passwordCodes);
    run.checksumOk = v.checksumOk;
    run.checkWordOk = v.checkWordOk;
    run.crcOk = v.crcOk;
    if (v.crcOk < 0)
        tvPrintf("The machine's NVRAM CRC could not be judged: %s.\n", v.notJudged);
}

// The control file's evaluation printed; a refusal or a command it could
// not evaluate ends the run with nothing compared.
static void endOnFailedEvaluation(const QueryRun &run, const Evaluation &ev)
{
    for (const std::string &c : ev.complaints)
        tvPrintf("%s", c.c_str());
    endOnRefusal(run.def, ev.refusal);
    if (ev.result != 0) {
        tvPrintf("The control file %s holds a selection that can not be evaluated; nothing was compared.\n",
                 run.controlFile);
        tarvexExit(1);
    }
}

// The control file of /check, read and judged before the machine is read:
// a file made for another build, or one whose commands the evaluation
// would refuse, ends the run with nothing captured.
void readCheck(QueryRun &run)
{
    Tokens tokens;
    endOnRefusal(readControlFile(tokens, run.controlFile, run.verbose));
    run.controlSha256 = tokens.controlSha256();
    CommandList commands = parseCommands(tokens);
    run.forBuild = forBuildOf(commands);
    if (!hasCommand(commands)) {
        tvPrintf("The control file %s holds no command: there is nothing to change.\n", run.controlFile);
        tarvexExit(1);
    }
    std::string what = run.dataFile ? textOf("the CMOS file %s is of build %s", run.dataFile, run.buildId)
                                    : textOf("this machine is build %s", run.buildId);
    if (!run.buildId[0])
        what = textOf("the CMOS file %s names no build", run.dataFile);
    endOnRefusal(checkForBuild(commands, run.buildId, what, run.unchangedNote));
    // Not compared, but held to the rule tarvex holds them to.
    endOnRefusal(checkNewPasswords(commands, run.unchangedNote));
    run.controlCommands = withoutPasswordCommands(run.def.items, commands, run.passwordCommandsPassedOver);
    if (run.dataFile)
        return;  // the check's own pass is on a copy of the file
    Evaluation ev = checkCommands(run.def, run.controlCommands, "machine's capture", run.unchangedNote);
    endOnFailedEvaluation(run, ev);
}

// The machine's definition file into the run. A /json run on a machine
// whose build has none still gives what the BIOS tells: false then, the
// reason said and kept for the document. Any other refusal ends the run.
bool readDefinitionOrNote(QueryRun &run)
{
    Refusal r = read_def_file(run.def, run.buildId, run.verbose);
    if (!r) {
        useDefinition(run);
        return true;
    }
    char probe[1];
    size_t got = 0;
    int error = 0;
    bool missing = osReadRegularFile(run.def.fileName, probe, sizeof probe, &got, &error) == OS_READ_FAILED &&
                   error == ENOENT;
    if (!run.json || !missing)
        endOnRefusal(r);
    tvPrintf("%s", r.about.c_str());
    run.settingsRead = false;
    run.settingsNotRead = std::string("this machine's build has no definition file ") + run.def.fileName;
    run.settingsNotReadBecause = "unknown-build";
    return false;
}

void captureMachine(QueryRun &run)
{
    if (GetBIOSHANDLE() == OS_INVALID_HANDLE) {
        if (run.verbose) {
            tvPrintf("Unable to get BIOS driver handle \n");
            tvPrintf("ErrorCode ==> %8.8lx \n", (unsigned long)biosLastError());
        }
        tvPrintf("The BIOS service driver is not there: it could not be opened. /file DATA reads a CMOS data file "
                 "without it.\n");
        tarvexExit(9);
    }
    int id = getMachineID(run);
    if (id != 0)
        postMessageAndExit(run.def, id);
    requireLettersAndDigits(run.buildId, "The BIOS version of this machine");
    // The document's facts and the listing's first line; a /check alone
    // shows neither, and each is a request to the BIOS.
    if (run.json)
        run.facts = readMachineFacts();
    char version[SMBIOS_BUFFER_SIZE];
    if ((run.json || !run.controlFile) && getBIOSVersion(version, sizeof version))
        run.biosVersion = version;
    // Bit 0 set: none installed. A refused request counts as installed.
    run.adminInstalled = (isPAPinst() & 1u) ? 0 : 1;
    if (!readDefinitionOrNote(run))
        return;
    if (run.controlFile)
        readCheck(run);
    // An inventory gets what the BIOS tells without the password; only a
    // listing or a check needs the settings.
    if (run.json && !run.controlFile && !run.havePassword && run.adminInstalled == 1) {
        run.settingsRead = false;
        run.settingsNotRead = "an administrator password is installed and /PAP was not given";
        run.settingsNotReadBecause = "password";
        return;
    }

    MachineLockHold hold;
    holdMachine(hold);
    run.captureFile = newCaptureFile();
    // kesta's diagnostics would go into the listing, and its image dump
    // waits for a key: it runs without them.
    run.kestaDiagnostics = false;
    std::string text = "/Capture /Quiet";
    if (run.havePassword)
        text = text + " /pap " + run.password;
    bool started = runKesta(run, run.captureFile.c_str(), text.c_str());
    std::fill(text.begin(), text.end(), 0);
    if (!started) {
        tvPrintf("kesta%s.exe could not be started.\n", run.buildId);
        tarvexExit(1);
    }
    // The file is gone once read: messages name the capture, not the file.
    endOnRefusal(loadCmosFile(run.cmos, run.captureFile.c_str(), "machine's capture", run.unchangedNote));
    remove(run.captureFile.c_str());
    run.captureFile.clear();
    judgeChecks(run);
}

void readDataFile(QueryRun &run)
{
    endOnRefusal(loadCmosFile(run.cmos, run.dataFile, NULL, run.unchangedNote));
    if (run.cmos.extended) {
        memcpy(run.buildId, run.cmos.buildId, sizeof run.buildId);
    } else {
        run.buildId[0] = (char)run.cmos.biosId[0];
        run.buildId[1] = run.buildId[0] ? (char)run.cmos.biosId[1] : 0;
    }
    std::string whose = std::string("The CMOS file ") + run.dataFile;
    requireLettersAndDigits(run.buildId, whose.c_str());
    readDefinition(run, run.buildId);
    if (run.controlFile)
        readCheck(run);
}

std::string biosIdText(const CmosData &d)
{
    // The field's tenth byte ends the ID; a file whose tenth is not zero
    // still has an ID of nine.
    size_t n = 0;
    while (n < sizeof d.biosId - 1 && d.biosId[n])
        n++;
    return std::string((const char *)d.biosId, n);
}

Json whereOf(const Selection &s)
{
    Json w;
    switch (s.row->kind) {
    case CK_PLAIN:
    case CK_WIDE:
        w = { { "block", "cmos" }, { "offset", s.offset }, { "mask", s.mask } };
        break;
    case CK_EEPROM:
        w = { { "block", "eeprom" }, { "offset", s.offset }, { "mask", s.mask } };
        if (s.companion != 0)
            w["companion"] = s.companion;
        break;
    case CK_BOOT:
        w = { { "block", "boot" }, { "offset", s.offset }, { "length", 8 } };
        break;
    case CK_ALARM:
        w = { { "block", "cmos" }, { "offset", s.offset }, { "length", s.row->alarm.width } };
        break;
    default: // never listed
        break;
    }
    return w;
}

Json selectionsJson(const SelectionSet &set, const std::vector<Reading> &now)
{
    Json list = Json::array();
    for (size_t k = 0; k < set.selections.size(); k++) {
        const Selection &s = set.selections[k];
        const Reading &r = now[k];
        if (!r.readable)
            continue;
        Json e;
        e["name"] = s.name;
        if (s.row->kind == CK_BOOT) {
            Json words = Json::array();
            for (const std::string &w : r.words)
                words.push_back(w);
            e["setting"] = r.matched ? words : Json();
            e["raw"] = Json(std::vector<int>(r.entries, r.entries + 8));
        } else {
            e["setting"] = r.matched ? Json(r.words[0]) : Json();
            e["raw"] = r.raw;
        }
        e["where"] = whereOf(s);
        list.push_back(std::move(e));
    }
    return list;
}

void printComplaints(const std::vector<std::string> &lines)
{
    for (const std::string &l : lines)
        tvPrintf("%s\n", l.c_str());
}

// A drift's side as the document gives it: a boot sequence as its list of
// words, as in the selections.
Json driftValue(const Drift &d, const std::string &text)
{
    if (!d.sequence)
        return text;
    Json words = Json::array();
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

int check(QueryRun &run, const SelectionSet &set, CmosBuffers &buf, Json &doc)
{
    int passedOver = run.passwordCommandsPassedOver;
    CmosData copy = run.cmos;
    CmosBuffers wanted = cmosBuffers(copy);
    Evaluation ev = evaluateSelections(run.def, run.controlCommands, wanted, run.cmos.subject, run.unchangedNote);
    endOnFailedEvaluation(run, ev);
    std::vector<Drift> drift = driftOf(set, ev.changes, buf, wanted);
    // A machine whose check values do not match is not as any control file
    // wants it, whatever its settings say.
    if (run.crcOk == -1 && !run.dataFile) {
        tvPrintf("Without the NVRAM CRC the machine's compliance is unknown.\n");
        tarvexExit(1);
    }
    if (run.checksumOk == 0)
        drift.push_back({ "PC/AT checksum", "does not match", "matches" });
    if (run.checkWordOk == 0)
        drift.push_back({ "configurator check word", "does not match", "matches" });
    if (run.crcOk == 0)
        drift.push_back({ "NVRAM CRC", "does not match", "matches" });
    if (passedOver)
        tvPrintf("%d password command(s) of %s passed over: not compared.\n", passedOver, run.controlFile);
    if (run.json) {
        Json d = Json::array();
        for (const Drift &x : drift)
            d.push_back({ { "name", x.name }, { "current", driftValue(x, x.current) }, { "wanted", driftValue(x, x.wanted) } });
        doc["check"] = { { "control", run.controlFile },
                         { "controlSha256", run.controlSha256 },
                         { "compliant", drift.empty() },
                         { "drift", d },
                         { "passwordCommandsPassedOver", passedOver } };
        if (!run.forBuild.empty())
            doc["check"]["forBuild"] = run.forBuild;
    } else {
        for (const Drift &x : drift)
            out(x.name + ": " + x.current + " -> " + x.wanted + "\n");
    }
    return drift.empty() ? 0 : kExitDrift;
}

// What the document says of the machine or file before any setting.
Json documentHeader(const QueryRun &run)
{
    Json doc;
    doc["schemaVersion"] = kSchemaVersion;
    doc["tool"] = { { "name", "tarvex-query" }, { "version", TARVEX_QUERY_VERSION } };
    doc["time"] = utcTimeText();
    doc["hostName"] = computerName();
    if (!run.dataFile)
        doc["machine"] = machineFactsJson(run.facts);
    doc["buildId"] = run.buildId;
    // Without a capture the BIOS ID is the version string's beginning, as
    // kesta would have stored it.
    doc["biosId"] = run.settingsRead ? biosIdText(run.cmos) : run.biosVersion.substr(0, cmosfile::kBiosIdSize - 1);
    if (!run.dataFile && !run.biosVersion.empty())
        doc["biosVersion"] = run.biosVersion;
    doc["source"] = run.dataFile ? "file" : "machine";
    if (run.dataFile)
        doc["dataFile"] = run.dataFile;
    else
        doc["administratorPassword"] = { { "installed", run.adminInstalled == 1 } };
    if (run.checksumOk >= 0)
        doc["cmosChecksumMatches"] = run.checksumOk == 1;
    if (run.crcOk >= 0)
        doc["nvramCrcMatches"] = run.crcOk == 1;
    doc["settingsRead"] = run.settingsRead;
    if (!run.settingsRead) {
        doc["settingsNotRead"] = run.settingsNotRead;
        doc["settingsNotReadBecause"] = run.settingsNotReadBecause;
    }
    return doc;
}

// The listing's first lines: what it was made of, when, by which tool
// (comments, which a tarvex of the release before this one refuses), and
// the build it was made on, which tarvex and /check compare.
std::string listingHeader(const QueryRun &run)
{
    std::string version = run.dataFile || run.biosVersion.empty() ? biosIdText(run.cmos) : run.biosVersion;
    // One line, whatever the BIOS put in its string.
    for (char &c : version)
        if ((unsigned char)c < 0x20 || (unsigned char)c > 0x7E)
            c = '?';
    std::string h = "# tarvex-query " TARVEX_QUERY_VERSION " listing of " + version + "\n# made " + utcTimeText() + "\n";
    if (run.buildId[0])
        h += std::string("/forBuild ") + run.buildId + "\n";
    return h;
}

int query(QueryRun &run, int argc, char **argv)
{
    takeOptions(run, parseArguments(argc, argv), argv);
    startLibrary(run);
    if (run.dataFile)
        readDataFile(run);
    else
        captureMachine(run);
    if (!run.settingsRead) {
        out(documentHeader(run).dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
        // An inventory is what was asked for; a check needs the settings.
        return run.controlFile ? 1 : 0;
    }

    std::vector<std::string> complaints;
    SelectionSet set = describeSelections(run.def, complaints);
    printComplaints(complaints);
    CmosBuffers buf = cmosBuffers(run.cmos);

    Json doc;
    std::vector<Reading> now = readSelections(set, buf);
    if (run.json) {
        doc = documentHeader(run);
        doc["selections"] = selectionsJson(set, now);
    }
    int code = 0;
    if (run.controlFile) {
        code = check(run, set, buf, doc);
    } else {
        Listing l = makeListing(set, now, buf);
        printComplaints(l.unmatched);
        printComplaints(l.notCarried);
        if (run.checksumOk == 0)
            tvPrintf("The machine's PC/AT checksum does not match its bytes.\n");
        if (run.checkWordOk == 0)
            tvPrintf("The machine's configurator check word does not match its bytes.\n");
        if (run.crcOk == 0)
            tvPrintf("The machine's NVRAM CRC does not match the fields it covers.\n");
        if (run.buildId[0])
            l.tokens += 2;  // its /forBuild
        if (!run.json)
            out(listingHeader(run) + l.text());
        if (l.tokens > kControlFileTokens)
            tvPrintf("The listing has %d tokens; tarvex reads at most %d from one control file.\n", l.tokens,
                     kControlFileTokens);
    }
    if (run.json)
        out(doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    return code;
}

} // namespace

int queryMain(int argc, char **argv)
{
    biosSetOutput(toStderr, NULL);
    biosSetKeyWaits(0);
    int code = 1;
    try {
        QueryRun run;
        code = query(run, argc, argv);
    } catch (const TarvexExit &e) {
        code = e.code;
    } catch (const std::bad_alloc &) {
        tvPrintf("memory allocation failed\n");
        code = 1;
    } catch (const std::exception &e) {
        tvPrintf("tarvex-query: %s\n", e.what());
        code = 1;
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        tvPrintf("tarvex-query: standard output could not be written: %s\n", strerror(errno));
        code = 1;
    }
    CloseBIOSHANDLE();
    return code;
}
