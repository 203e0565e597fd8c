/*
 * Files run and inventory documents under machine entries, then joins and orders the entries.
 * addRun and addInventory get a key from identityKey, find or create the entry through machineFor,
 * and store a document only when its slot is empty or newer() puts it later. finish needs all
 * documents to be in: it works on positions in machines_, moves entries about and empties index_.
 * viewOf only reads one entry, so it gives the joined picture once finish has run.
 */
#include "fleet.h"

#include <string.h>

#include <algorithm>

namespace report {

namespace {

// Strips only spaces and tabs. For a text of nothing but blanks b reaches e and the result is
// empty.
std::string trimmed(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        b++;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        e--;
    return s.substr(b, e - b);
}

// Folds ASCII letters only, whatever the locale, so the bytes of other UTF-8 characters pass
// unchanged.
std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return s;
}

// True when the characters outside skip are all the same, and also when there are none, so an
// empty text counts. With skip "-{}", "0000-00" passes and "0000-01" fails at the 1.
bool oneCharacter(const std::string &s, const char *skip)
{
    char first = 0;
    for (char c : s) {
        // strchr also finds the terminating NUL, so a NUL in s is skipped and first == 0 can only
        // mean that no character has been taken yet.
        if (strchr(skip, c))
            continue;
        if (first == 0)
            first = c;
        else if (c != first)
            return false;
    }
    return true;
}

// What board makers leave in the SMBIOS fields when they fill in nothing.
const char *const kPlaceholderSerials[] = {
    "TO BE FILLED BY O.E.M.", "DEFAULT STRING", "SYSTEM SERIAL NUMBER", "CHASSIS SERIAL NUMBER",
    "BASE BOARD SERIAL NUMBER", "SERIAL NUMBER", "NOT SPECIFIED", "NOT APPLICABLE", "NOT AVAILABLE",
    "NONE", "N/A", "NA", "INVALID", "UNKNOWN", "OEM", "O.E.M.", "EMPTY", "NULL", "0123456789",
    "123456789", "1234567890", "12345678",
};
// A UUID that firmware fills in for "none" besides all zeros and all ones.
const char *const kPlaceholderUuids[] = { "03000200-0400-0500-0006-000700080009" };

bool placeholderSerial(const std::string &upperSerial)
{
    if (oneCharacter(upperSerial, " "))
        return true; // empty, "0000000", "........"
    for (const char *p : kPlaceholderSerials)
        if (upperSerial == p)
            return true;
    return false;
}

bool placeholderUuid(const std::string &upperUuid)
{
    if (oneCharacter(upperUuid, "-{}"))
        return true;
    for (const char *p : kPlaceholderUuids)
        if (upperUuid == p)
            return true;
    return false;
}

// Whether the document at (ta, a) is newer than the one at (tb, b): by
// time, then by reading order. A document without a time (schemaVersion
// 1) is compared by reading order only.
bool newer(const std::string &ta, const Origin &a, const std::string &tb, const Origin &b)
{
    // Compared as text, which gives the order of time only while both strings share one layout
    // with the largest unit first.
    if (!ta.empty() && !tb.empty() && ta != tb)
        return ta > tb;
    return a.order > b.order;
}

bool containsFolded(const std::string &text, const char *part)
{
    return upper(text).find(upper(part)) != std::string::npos;
}

// The newest of a machine's documents that has a "machine" object.
const MachineFacts *newestFacts(const Machine &m)
{
    // These pointers move together and point into m, so the result holds only while m is neither
    // changed nor moved.
    const MachineFacts *best = nullptr;
    const std::string *bestTime = nullptr;
    const Origin *bestFrom = nullptr;
    auto consider = [&](bool has, bool hasMachine, const MachineFacts &f, const std::string &t, const Origin &o) {
        if (!has || !hasMachine)
            return;
        if (!best || newer(t, o, *bestTime, *bestFrom)) {
            best = &f;
            bestTime = &t;
            bestFrom = &o;
        }
    };
    consider(m.hasRun, m.run.hasMachine, m.run.machine, m.run.time, m.runFrom);
    consider(m.hasInventory, m.inventory.hasMachine, m.inventory.machine, m.inventory.time, m.inventoryFrom);
    consider(m.hasCheck, m.check.hasMachine, m.check.machine, m.check.time, m.checkFrom);
    return best;
}

// The host name of a machine's newest document.
std::string newestHostName(const Machine &m)
{
    const std::string *name = nullptr, *time = nullptr;
    const Origin *from = nullptr;
    auto consider = [&](bool has, const std::string &h, const std::string &t, const Origin &o) {
        if (has && !h.empty() && (!name || newer(t, o, *time, *from))) {
            name = &h;
            time = &t;
            from = &o;
        }
    };
    consider(m.hasRun, m.run.hostName, m.run.time, m.runFrom);
    consider(m.hasInventory, m.inventory.hostName, m.inventory.time, m.inventoryFrom);
    consider(m.hasCheck, m.check.hostName, m.check.time, m.checkFrom);
    return name ? *name : std::string();
}

} // namespace

const char *keyKindName(KeyKind k)
{
    switch (k) {
    case KeyKind::Uuid: return "uuid";
    case KeyKind::Serial: return "serial";
    case KeyKind::Host: return "host";
    case KeyKind::File: return "file";
    }
    return "";
}

// Writes kind and key only on true; the callers then fall back to the file otherwise. With null
// facts the host name alone decides.
bool identityKey(const MachineFacts *facts, const std::string &hostName, KeyKind *kind, std::string *key)
{
    if (facts) {
        std::string uuid = upper(trimmed(facts->uuid));
        if (!placeholderUuid(uuid)) {
            *kind = KeyKind::Uuid;
            *key = uuid;
            return true;
        }
        // Only the placeholder test sees the serial number in upper case. The key keeps its
        // letters as given, so spellings that differ in case are different keys.
        std::string serial = trimmed(facts->serialNumber);
        if (!placeholderSerial(upper(serial))) {
            *kind = KeyKind::Serial;
            *key = serial;
            return true;
        }
    }
    // Windows compares computer names in any letter case.
    std::string host = upper(trimmed(hostName));
    // "LOCALHOST" names no particular machine; as a key it would throw unrelated documents into
    // one entry.
    if (!host.empty() && host != "LOCALHOST") {
        *kind = KeyKind::Host;
        *key = host;
        return true;
    }
    return false;
}

// The reference points into machines_ and lasts only until the next entry is added.
Machine &Fleet::machineFor(KeyKind kind, const std::string &key)
{
    // The kind in front keeps equal texts of different kinds apart: "serial:PC7" and "host:PC7"
    // are two entries.
    std::string k = std::string(keyKindName(kind)) + ":" + key;
    auto it = index_.find(k);
    if (it != index_.end())
        return machines_[it->second];
    // Must come before push_back: the size is then the position the new entry will take.
    index_.emplace(k, machines_.size());
    machines_.push_back(Machine());
    machines_.back().keyKind = kind;
    machines_.back().key = key;
    return machines_.back();
}

void Fleet::addRun(RunDocument &&d, const Origin &from)
{
    runs_++;
    if (d.fileMode) {
        dataFile_++;
        return;
    }
    KeyKind kind;
    std::string key;
    if (!identityKey(d.hasMachine ? &d.machine : nullptr, d.hostName, &kind, &key)) {
        kind = KeyKind::File;
        key = from.file;
    }
    Machine &m = machineFor(kind, key);
    if (!m.hasRun || newer(d.time, from, m.run.time, m.runFrom)) {
        m.hasRun = true;
        m.run = std::move(d);
        m.runFrom = from;
    }
}

void Fleet::addInventory(InventoryDocument &&d, const Origin &from)
{
    inventories_++;
    if (d.fileSource) {
        dataFile_++;
        return;
    }
    KeyKind kind;
    std::string key;
    if (d.schemaVersion < 2 || !identityKey(d.hasMachine ? &d.machine : nullptr, d.hostName, &kind, &key)) {
        kind = KeyKind::File;
        key = from.file;
    }
    Machine &m = machineFor(kind, key);
    // The check slot goes first and takes a copy, since the inventory slot below may move d away.
    // An inventory without a check leaves an older check in place.
    if (d.hasCheck && (!m.hasCheck || newer(d.time, from, m.check.time, m.checkFrom))) {
        m.hasCheck = true;
        m.check = d;
        m.checkFrom = from;
    }
    if (!m.hasInventory || newer(d.time, from, m.inventory.time, m.inventoryFrom)) {
        m.hasInventory = true;
        m.inventory = std::move(d);
        m.inventoryFrom = from;
    }
}

void Fleet::finish()
{
    // Which machines of a UUID or serial number carry each host name.
    std::map<std::string, std::vector<size_t>> byHost;
    for (size_t i = 0; i < machines_.size(); i++) {
        const Machine &m = machines_[i];
        if (m.keyKind != KeyKind::Uuid && m.keyKind != KeyKind::Serial)
            continue;
        std::vector<std::string> names;
        if (m.hasRun)
            names.push_back(upper(trimmed(m.run.hostName)));
        if (m.hasInventory)
            names.push_back(upper(trimmed(m.inventory.hostName)));
        if (m.hasCheck)
            names.push_back(upper(trimmed(m.check.hostName)));
        std::sort(names.begin(), names.end());
        // Without this a machine whose run and inventory both say "PC7" would stand twice in
        // byHost["PC7"], and the size() != 1 test below would take it for two machines.
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (const std::string &n : names)
            if (!n.empty())
                byHost[n].push_back(i);
    }
    // Joined entries are only marked in the loop, because byHost holds positions that erasing
    // would shift.
    std::vector<bool> gone(machines_.size(), false);
    for (size_t i = 0; i < machines_.size(); i++) {
        Machine &h = machines_[i];
        if (h.keyKind != KeyKind::Host)
            continue;
        auto it = byHost.find(h.key);
        // Two machines of one name (a name reused): the documents stay apart.
        if (it == byHost.end() || it->second.size() != 1)
            continue;
        Machine &m = machines_[it->second[0]];
        // The slots are decided one by one: h may hand over a newer run while its older inventory
        // is dropped along with it.
        if (h.hasRun && (!m.hasRun || newer(h.run.time, h.runFrom, m.run.time, m.runFrom))) {
            m.hasRun = true;
            m.run = std::move(h.run);
            m.runFrom = h.runFrom;
        }
        if (h.hasInventory &&
            (!m.hasInventory || newer(h.inventory.time, h.inventoryFrom, m.inventory.time, m.inventoryFrom))) {
            m.hasInventory = true;
            m.inventory = std::move(h.inventory);
            m.inventoryFrom = h.inventoryFrom;
        }
        if (h.hasCheck && (!m.hasCheck || newer(h.check.time, h.checkFrom, m.check.time, m.checkFrom))) {
            m.hasCheck = true;
            m.check = std::move(h.check);
            m.checkFrom = h.checkFrom;
        }
        gone[i] = true;
    }
    std::vector<Machine> kept;
    kept.reserve(machines_.size());
    for (size_t i = 0; i < machines_.size(); i++)
        if (!gone[i])
            kept.push_back(std::move(machines_[i]));
    machines_ = std::move(kept);
    // The positions in it no longer hold after the joining and the sort. A document added later
    // would start a new entry instead of reaching its machine.
    index_.clear();

    std::vector<std::pair<std::string, size_t>> order;
    order.reserve(machines_.size());
    // The line feed sorts below printable characters, so "PC" comes before "PC-2". A machine
    // without a host name has a key that starts with it and goes first.
    for (size_t i = 0; i < machines_.size(); i++)
        order.emplace_back(upper(newestHostName(machines_[i])) + '\n' + keyKindName(machines_[i].keyKind) + ':' +
                               machines_[i].key,
                           i);
    std::sort(order.begin(), order.end());
    std::vector<Machine> sorted;
    sorted.reserve(machines_.size());
    for (auto &o : order)
        sorted.push_back(std::move(machines_[o.second]));
    machines_ = std::move(sorted);
}

MachineView viewOf(const Machine &m)
{
    MachineView v;
    v.hostName = newestHostName(m);
    if (const MachineFacts *f = newestFacts(m))
        v.facts = *f;
    bool inventoryNewer = m.hasInventory && (!m.hasRun || newer(m.inventory.time, m.inventoryFrom, m.run.time, m.runFrom));
    // The build and BIOS version: the newest document that names them.
    if (m.hasInventory && (inventoryNewer || m.run.machine.buildId.empty()))
        v.build = m.inventory.buildId;
    else if (m.hasRun)
        v.build = m.run.machine.buildId;
    if (v.build.empty() && m.hasCheck)
        v.build = m.check.buildId;
    // An empty version does not win: a newer inventory without one leaves the run's in place, and
    // when neither has one the version in the machine facts is taken.
    if (m.hasInventory && !m.inventory.biosVersion.empty() && (inventoryNewer || m.run.machine.biosVersion.empty()))
        v.biosVersion = m.inventory.biosVersion;
    else if (m.hasRun && !m.run.machine.biosVersion.empty())
        v.biosVersion = m.run.machine.biosVersion;
    else
        v.biosVersion = v.facts.biosVersion;

    // Comes from the newest document with a check, which may be older than the inventory used
    // above. Without one NotJudged stays.
    if (m.hasCheck)
        v.compliance = m.check.compliant ? Compliance::Compliant : Compliance::Drifting;
    if (m.hasInventory)
        v.passwordInstalled = m.inventory.passwordInstalled;
    v.failed = m.hasRun && isFailure(m.run.outcome);

    // Settings not read: a password, or a build without a definition file,
    // as settingsNotReadBecause says. A document without that key tells an
    // unknown build by a machine without a password or by its reason naming
    // the definition file; a tarvex run tells it by its message.
    bool inventoryUnknown = false;
    if (m.hasInventory && !m.inventory.settingsRead) {
        // A stated reason decides alone; the password state and the wording are looked at only
        // when none is given.
        if (m.inventory.notReadBecause != NotReadBecause::NotGiven)
            inventoryUnknown = m.inventory.notReadBecause == NotReadBecause::UnknownBuild;
        else
            inventoryUnknown = m.inventory.passwordInstalled == Tristate::No ||
                               containsFolded(m.inventory.settingsNotRead, "definition file");
        v.settingsNotRead = !inventoryUnknown;
    }
    bool runUnknown = m.hasRun && m.run.definitionMissing && !inventoryNewer;
    v.unknownBuild = inventoryUnknown || runUnknown;
    // Keeps both flags from being set: an older inventory stopped by a password and a newer run
    // without a definition give unknownBuild alone.
    if (runUnknown)
        v.settingsNotRead = false;
    return v;
}

} // namespace report
