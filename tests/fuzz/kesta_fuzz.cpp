#include "kesta_fuzz.h"

#include <stdio.h>
#include <string.h>

#include <set>

#include "bios/model.h"
#include "biosservice.h"
#include "cmos_data_file.h"
#include "fuzz_support.h"
#include "host/sim_host.h"
#include "kesta.h"

namespace {

using namespace cmosfile;

int neverAsk(const char *, const char *) { return RESTART_ANSWER_NO; }
RestartPrivilege noPrivilege(void) { return RESTART_PRIVILEGE_FAILED; }
int noExit(uint32_t, uint32_t) { return 0; }
const RestartOps kNoRestart = { neverAsk, noPrivilege, noExit };

struct Loaded {
    SimMachine machine;
    SimSnapshot snapshot;
};

// Reading a description and refreshing its check values costs more than
// most runs: once per description and process. A fixed set of places,
// each taken over in turn, so that a new description frees what it
// allocates (libFuzzer runs again, for a leak check, every input that
// leaves more allocations than it frees).
struct Place {
    bool used = false, loads = false;
    std::string text;
    Loaded loaded;
};

// Null when the description does not load.
const Loaded *loaded(const char *machineText)
{
    static std::vector<Place> places(64);
    static size_t next = 0;
    const char *text = machineText ? machineText : "";
    for (const Place &p : places)
        if (p.used && p.text == text)
            return p.loads ? &p.loaded : nullptr;
    Place &p = places[next];
    next = (next + 1) % places.size();
    p.used = true;
    p.text = text;
    p.loads = simControlLoad(machineText) == 0;
    if (p.loads) {
        simHostGetMachine(&p.loaded.machine);
        simControlSnapshot(&p.loaded.snapshot);
    }
    return p.loads ? &p.loaded : nullptr;
}

// The machine after a run. Its check values come from its CMOS and
// security image alone: a run that left both as they were (a capture, a
// refusal) has the loaded machine's, and the simulator's walk of its
// NVRAM list, the dearest part of a snapshot, is spared.
SimSnapshot snapshotAfter(const Loaded &l)
{
    SimMachine m;
    simHostGetMachine(&m);
    SimSnapshot s;
    if (memcmp(m.cmos, l.machine.cmos, sizeof m.cmos) != 0 || memcmp(m.secure, l.machine.secure, sizeof m.secure) != 0) {
        simControlSnapshot(&s);
        return s;
    }
    s = l.snapshot;
    s.updatesThisBoot = m.updatesThisBoot;
    s.cmosWrites = m.cmosWrites;
    s.requestCount = m.requestCount;
    s.brokenChains = m.brokenChains;
    return s;
}

void collect(void *context, const char *text, size_t length)
{
    static_cast<std::string *>(context)->append(text, length);
    if (getenv("VORNEL_FUZZ_SHOW"))
        fwrite(text, 1, length, stdout);
}

void discard(void *, const char *, size_t) {}

int run(const std::vector<std::string> &args, std::string *output)
{
    kestaSetRestart(&kNoRestart);
    std::vector<std::string> storage(1, std::string("kesta") + (kestaProgramTag() + 6) + ".exe");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    biosSetOutput(collect, output);
    int code = kestaMain((int)storage.size(), argv.data());
    biosSetOutput(discard, nullptr);
    return code;
}

std::set<std::string> folderNames()
{
    std::vector<std::string> names = fuzzScratchNames();
    return std::set<std::string>(names.begin(), names.end());
}

// Where this machine's BIOS keeps its NVRAM CRC: the CRC item's CMOS bytes.
void crcLocations(const SimMachine &m, bool (&out)[256])
{
    uint8_t items[SIM_MAX_ITEMS][3];
    uint32_t n = simNvramItems(&m, items, SIM_MAX_ITEMS);
    if (n <= SIM_CRC_ITEM)
        return;
    const uint8_t *it = items[SIM_CRC_ITEM];
    uint32_t d = it[1] | (it[2] << 8), pos = d & 0x0FFF, len = (d >> 12) + 1;
    uint32_t first = pos / 8 + ((it[0] & 7) ? 128 : 0);
    for (uint32_t loc = first; loc <= first + (pos % 8 + len - 1) / 8 && loc < 256; loc++)
        out[loc] = true;
}

void checkCapture(const SimSnapshot &m, const std::vector<uint8_t> &file)
{
    if (file.size() != kBaseRecordSize)
        fuzzFail("a capture's data file is not one base record");
    if (memcmp(&file[16], &m.cmos[16], kImageSize - 16) != 0)
        fuzzFail("a capture's image is not the machine's CMOS");
    char id[kBiosIdSize] = {};
    memcpy(id, m.biosVersion, kBiosIdSize - 1);
    if (memcmp(&file[kBiosIdOffset], id, kBiosIdSize) != 0)
        fuzzFail("a capture's BIOS ID is not the machine's");
    if (file[kFixedByteOffset] != kFixedByteValue ||
        memcmp(&file[kCreatorTagOffset], kestaProgramTag(), kCreatorTagSize) != 0)
        fuzzFail("a capture does not carry kesta's own marks");
    if (memcmp(&file[kBootSeqOffset], m.secure, kBootSeqSize) != 0)
        fuzzFail("a capture's boot sequences are not the machine's");
}

// The file's settings: every written location but the ones the update
// itself fills (check values, the password request and stored form, which
// /newpap may change, and 0x4F, which /Ski keeps).
void checkUpdate(const Loaded &l, const KestaOutcome &o, const std::vector<uint8_t> &file)
{
    if (file.size() < kBaseRecordSize)
        fuzzFail("an update from a short file ended with 0");
    bool skip[256] = {};
    crcLocations(l.machine, skip);
    skip[0x2E] = skip[0x2F] = skip[0x4F] = true;
    for (uint32_t i = 0; i < SIM_PAP_REQUEST_LEN; i++)
        skip[SIM_PAP_REQUEST + i] = true;
    for (uint32_t i = 0; i < 7; i++)
        skip[simPapLocation(&l.machine) + i] = true;
    for (int loc = 0; loc < 0x10; loc++)
        if (o.after.cmos[loc] != o.before.cmos[loc])
            fuzzFail("an update wrote below 0x10");
    for (int loc = 0x10; loc < 256; loc++)
        if (!skip[loc] && o.after.cmos[loc] != file[loc])
            fuzzFail("an update that ended with 0 left a location without the file's value");
    if (o.after.cmos[0x4F] != file[0x4F] && o.after.cmos[0x4F] != o.before.cmos[0x4F])
        fuzzFail("an update put into 0x4F neither the file's value nor the old one");
    if (memcmp(o.after.secure, &file[kBootSeqOffset], kBootSeqSize) != 0)
        fuzzFail("an update that ended with 0 left the machine without the file's boot sequences");
    if (!o.after.cmosChecksumOk || !o.after.nvramCrcOk)
        fuzzFail("an update that ended with 0 left check values that do not match");
}

// 14 says which locations it could not set back: every changed one (but
// under /Quiet, which says nothing).
void checkPartlyWritten(const KestaOutcome &o)
{
    bool changed = false;
    for (int loc = 0; loc < 256; loc++) {
        if (o.after.cmos[loc] == o.before.cmos[loc])
            continue;
        changed = true;
        if (o.output.empty())
            continue;
        char line[80];
        snprintf(line, sizeof line, "CMOS location %02x could not be set back", loc);
        if (o.output.find(line) == std::string::npos)
            fuzzFail("a partly written CMOS has a changed location kesta does not name");
    }
    if (!changed)
        fuzzFail("kesta said 14 with CMOS as it was");
}

} // namespace

bool kestaMachineLoads(const char *machineText) { return loaded(machineText) != nullptr; }

KestaOutcome runKestaChecked(const std::vector<std::string> &args, const char *machineText)
{
    const Loaded *known = loaded(machineText);
    if (!known)
        fuzzFail("the simulated machine does not load");
    const Loaded &l = *known;
    simHostSetMachine(&l.machine);
    std::set<std::string> names = folderNames();
    names.insert(kKestaDataFile);
    bool hadFile = fuzzExists(kKestaDataFile);
    std::vector<uint8_t> file = fuzzRead(kKestaDataFile);

    KestaOutcome o;
    o.before = l.snapshot;
    o.code = run(args, &o.output);
    o.after = snapshotAfter(l);
    if (o.code < 0 || (o.code > KESTA_UPDATE_FAILED && o.code != KESTA_PARTLY_WRITTEN &&
                       o.code != KESTA_STRAY_NEW_PASSWORD))
        fuzzFail("kesta ended with a code it does not have");
    for (const std::string &n : folderNames())
        if (!names.count(n))
            fuzzFail("kesta left a file other than its data file");

    bool updated = o.after.updatesThisBoot != o.before.updatesThisBoot;
    std::vector<uint8_t> now = fuzzRead(kKestaDataFile);
    if (o.code == KESTA_OK && updated) {
        if (now != file)
            fuzzFail("an update changed its data file");
        checkUpdate(l, o, file);
    } else if (o.code == KESTA_OK) {
        if (o.after.cmosWrites != 0)
            fuzzFail("a capture wrote CMOS");
        checkCapture(o.after, now);
    } else if (o.code == KESTA_PARTLY_WRITTEN) {
        checkPartlyWritten(o);
    } else {
        if (memcmp(o.after.cmos, o.before.cmos, sizeof o.before.cmos) != 0)
            fuzzFail("a failed run left CMOS not as it was");
        if (now != file || fuzzExists(kKestaDataFile) != hadFile)
            fuzzFail("a failed run changed the data file");
    }
    return o;
}

std::vector<uint8_t> kestaCapture(const char *machineText)
{
    InScratch here;
    fuzzClearScratch();
    if (runKestaChecked({ kKestaDataFile, "/c", "/q" }, machineText).code != 0)
        fuzzFail("the simulated machine cannot be captured");
    std::vector<uint8_t> bytes = fuzzRead(kKestaDataFile);
    fuzzClearScratch();
    return bytes;
}
