// tarvex-report on documents built here to the contract's shape: which
// documents it takes, how it tells machines apart and which document of
// each counts, the page's and the table's numbers, the escaping, and the
// files it cannot read. The real tools' documents are report_run.sh's.
#include <gtest/gtest.h>

#include <stdio.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "documents.h"
#include "files.h"
#include "fleet.h"
#include "page.h"
#include "report_run.h"

namespace {

// ---------------------------------------------------------------- documents built to order

std::string quote(const std::string &s)
{
    // Enough JSON escaping for the texts used here: a quote or a backslash gets a backslash before
    // it, and a line end becomes a backslash and an n. The outer quotes are added too, so a caller
    // puts the result straight where a JSON value goes. Other control characters go through as
    // they are; JSON's grammar does not allow them raw inside a string, so keep them out of the
    // texts given to the builders.
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            // The escape has been written already; without the skip the raw line end would follow
            // it and break the one-document-per-line texts of readLines.
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// What tells one machine from another, shared by the run and inventory builders: giving both the
// same Ids makes their documents describe one machine. uuid and serial start empty, and
// machineObject leaves empty ones out, so a default document is known by its host name alone.
// Tests that need several machines must set at least one of the three apart.
struct Ids {
    std::string host = "PC-0001", uuid, serial, build = "7Q", bios = "7QKT24AUS-1.07";
};

// Builds the "machine" value for both kinds of document. The build and BIOS version are written
// even when empty, while serial and uuid vanish when empty, which is how a test says that the
// machine did not report them.
std::string machineObject(const Ids &id)
{
    std::string m = "{\"buildId\": " + quote(id.build) + ", \"biosVersion\": " + quote(id.bios);
    if (!id.serial.empty())
        m += ", \"serialNumber\": " + quote(id.serial);
    if (!id.uuid.empty())
        m += ", \"uuid\": " + quote(id.uuid);
    return m + "}";
}

// The defaults describe a successful run that changed settings, so a test sets only what it is
// about. With machine = false the whole machine object is left out and the host name is all that
// is left to know the machine by.
struct RunSpec {
    Ids id;
    std::string time = "2027-01-04T18:30:05Z", outcome = "changed", control = "golden.txt", mode = "machine";
    int exitCode = 0;
    bool machine = true;
    std::vector<std::string> messages{ "Tarvex7Q - completed successfully" };
};

std::string runDoc(const RunSpec &r)
{
    std::string d = "{\"schemaVersion\": 1, \"tool\": {\"name\": \"tarvex\", \"version\": \"1.0\"}, \"time\": " +
                    quote(r.time) + ", \"hostName\": " + quote(r.id.host);
    if (r.machine)
        d += ", \"machine\": " + machineObject(r.id);
    // The build the run was for repeats the machine's build, and the control file's hash is 64
    // letters a, a well-formed lower-case SHA-256 that the schema test turns to capitals to have
    // it refused.
    d += ", \"run\": {\"mode\": " + quote(r.mode) + ", \"control\": {\"name\": " + quote(r.control) +
         ", \"sha256\": \"" + std::string(64, 'a') + "\"}, \"forBuild\": " + quote(r.id.build) + "}";
    // restartNeeded and the list of changes below follow from the outcome, so changing the outcome
    // keeps those parts in step. The exit code does not follow: a test that sets a failing outcome
    // sets exitCode itself.
    d += ", \"outcome\": " + quote(r.outcome) + ", \"exitCode\": " + std::to_string(r.exitCode) +
         ", \"restartNeeded\": " + (r.outcome == "changed" ? "true" : "false");
    d += ", \"changes\": [";
    // The three entries show the three shapes a change can have: one value before and after, a
    // boot sequence as lists, and a password, which says that it was set and gives no value. Other
    // outcomes leave the list empty.
    if (r.outcome == "changed")
        d += "{\"selection\": \"cmosQuickBoot\", \"before\": \"disable\", \"after\": \"enable\"}, "
             "{\"selection\": \"PrimaryBootSequence\", \"before\": [\"harddisk\", \"cdrom\"], \"after\": "
             "[\"cdrom\", \"harddisk\"]}, {\"selection\": \"cmosSuperPassword\", \"passwordSet\": true}";
    d += "], \"messages\": [";
    // The separator goes before each message but the first, so an empty vector gives a valid empty
    // list.
    for (size_t i = 0; i < r.messages.size(); i++)
        d += (i ? ", " : "") + quote(r.messages[i]);
    return d + "]}";
}

// The defaults give a version 2 document of a machine without a password whose settings were read
// and not checked. Fields that version 1 does not have (time, host name, machine object, reason
// key, control hash) may stay set: inventoryDoc leaves them out when version is 1.
struct Inventory {
    Ids id;
    int version = 2;
    std::string time = "2027-01-04T18:40:00Z", source = "machine";
    bool password = false, settingsRead = true;
    std::string notRead = "An administrator password is installed and none was given.";
    std::string because = "password"; // settingsNotReadBecause; empty: left out
    // check adds the compliance part, and drift decides what it says: no rows means compliant.
    // Each drift row needs its three texts, because inventoryDoc reads them by index. Both are
    // passed over when settingsRead is false.
    bool check = false;
    std::string control = "golden.txt", controlSha256 = std::string(64, 'c'); // empty: left out
    // name, current, wanted; a current or wanted with a space is a boot sequence
    std::vector<std::vector<std::string>> drift;
};

// Gives a drift value in the shape its schema version wants. For version 2 a text with a space
// becomes a list, so "harddisk cdrom" turns into ["harddisk", "cdrom"]; without a space, or for
// version 1, it stays one string. The rule looks at the space alone, so "does not match" also
// becomes a list, of three words.
std::string words(const std::string &s, bool asList)
{
    if (!asList || s.find(' ') == std::string::npos)
        return quote(s);
    std::string out = "[";
    size_t b = 0;
    for (;;) {
        size_t e = s.find(' ', b);
        // For "harddisk cdrom" the first turn finds the space at 8 and takes characters 0 to 7,
        // then b becomes 9. The second finds no space; e - b is then a huge count, which substr
        // cuts off at the end of the text. b is 0 in the first turn alone, so it also decides
        // about the comma.
        out += (b ? ", " : "") + quote(s.substr(b, e - b));
        if (e == std::string::npos)
            break;
        b = e + 1;
    }
    return out + "]";
}

// Builds the document from left to right and closes it in one of two places: early when the
// settings were not read, otherwise at the end after the selections and the optional check. A
// field added after the early return will not appear for a locked machine.
std::string inventoryDoc(const Inventory &v)
{
    std::string d = "{\"schemaVersion\": " + std::to_string(v.version) +
                    ", \"tool\": {\"name\": \"tarvex-query\", \"version\": \"1.0\"}";
    if (v.version >= 2) {
        d += ", \"time\": " + quote(v.time) + ", \"hostName\": " + quote(v.id.host);
        // A document made from a data file keeps its time and host name but has no machine object,
        // since the computer it was made on is not the one its settings belong to.
        if (v.source == "machine")
            d += ", \"machine\": " + machineObject(v.id);
    }
    // The BIOS id is the first nine characters of the version: "7QKT24AUS-1.07" gives "7QKT24AUS".
    // A shorter version is taken whole.
    d += ", \"buildId\": " + quote(v.id.build) + ", \"biosId\": " + quote(v.id.bios.substr(0, 9));
    if (v.source == "machine")
        d += ", \"biosVersion\": " + quote(v.id.bios) + ", \"source\": \"machine\", \"administratorPassword\": "
                                                          "{\"installed\": " +
             (v.password ? "true" : "false") + "}";
    else
        d += ", \"source\": \"file\", \"dataFile\": \"DATA.DAT\"";
    d += std::string(", \"settingsRead\": ") + (v.settingsRead ? "true" : "false");
    // Settings that were not read leave nothing to list or compare, so the document ends here with
    // the reason in words and, from version 2 on, as a key. An empty because leaves the key out
    // and stands for a document made before the key existed.
    if (!v.settingsRead) {
        d += ", \"settingsNotRead\": " + quote(v.notRead);
        if (v.version >= 2 && !v.because.empty())
            d += ", \"settingsNotReadBecause\": " + quote(v.because);
        d += "}";
        return d;
    }
    d += ", \"selections\": [{\"name\": \"cmosQuickBoot\", \"setting\": \"enable\", \"raw\": 1, \"where\": "
         "{\"block\": \"cmos\", \"offset\": 131, \"mask\": 1}}]";
    // An empty controlSha256 leaves the hash out, and so does version 1.
    if (v.check) {
        d += ", \"check\": {\"control\": " + quote(v.control);
        if (v.version >= 2 && !v.controlSha256.empty())
            d += ", \"controlSha256\": " + quote(v.controlSha256);
        // compliant is worked out from drift, so the two agree in what is built here. The test for
        // a document that contradicts itself has to change the finished text instead.
        d += std::string(", \"compliant\": ") +
             (v.drift.empty() ? "true" : "false") + ", \"drift\": [";
        for (size_t i = 0; i < v.drift.size(); i++)
            d += std::string(i ? ", " : "") + "{\"name\": " + quote(v.drift[i][0]) + ", \"current\": " +
                 words(v.drift[i][1], v.version >= 2) + ", \"wanted\": " + words(v.drift[i][2], v.version >= 2) +
                 "}";
        d += "], \"passwordCommandsPassedOver\": 0}";
    }
    return d + "}";
}

// ---------------------------------------------------------------- reading them

struct Read {
    // views[i] belongs to fleet.machines()[i]: readLines fills them in that order, and machineOf
    // depends on it.
    report::Fleet fleet;
    std::vector<report::MachineView> views;
};

// The documents as one JSON Lines text, read and finished.
void readLines(const std::vector<std::string> &docs, Read *r)
{
    // A line end closes each document, so a document must not hold a raw one; quote turns those
    // inside texts into escapes.
    std::string text;
    for (const std::string &d : docs)
        text += d + "\n";
    uint64_t order = 0;
    // The name given here stands in for a file's path. It matters for version 1 documents, whose
    // machine is known by the file they came from: KeepsTheNewestDocumentsOfEachMachine expects
    // "fleet.jsonl" as the key.
    report::readText("fleet.jsonl", text, true, &order, &r->fleet);
    // finish() runs after the last document and before the machines are looked at; the views below
    // are made from the finished fleet.
    r->fleet.finish();
    for (const report::Machine &m : r->fleet.machines())
        r->views.push_back(report::viewOf(m));
}

// Searches the views by host name, compared letter for letter, and returns the machine at the same
// index. The first match wins when two machines share a name, and null means there was none. The
// pointer leads into r, so it must not outlive it.
const report::Machine *machineOf(const Read &r, const std::string &host)
{
    for (size_t i = 0; i < r.views.size(); i++)
        if (r.views[i].hostName == host)
            return &r.fleet.machines()[i];
    return nullptr;
}

// RFC 4180 back into rows, for checking what the table says.
std::vector<std::vector<std::string>> csvRows(const std::string &text)
{
    // A small state machine over the characters. Inside quotes, commas and line ends are plain
    // text; outside them a comma ends a cell and CR LF ends a cell and a row. It starts with one
    // empty row to fill, and each row end opens the next.
    std::vector<std::vector<std::string>> rows(1);
    std::string cell;
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted cell is one quote of the text, so both characters
            // are used up. This has to be asked before the closing quote: the other way round, the
            // first of the pair would end the cell. "a""b" reads back as a"b.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                i++;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            rows.back().push_back(cell);
            cell.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // The last cell of a row has no comma after it, so the row's end has to store it
            // before the next row is opened.
            rows.back().push_back(cell);
            cell.clear();
            rows.emplace_back();
            i++;
        } else {
            cell += c;
        }
    }
    (void)any;
    // The final CR LF has opened a row that nothing follows, and that one goes. The text must
    // therefore end with a line end: without it, the row removed here would be the last real one.
    // An empty text gives no rows.
    rows.pop_back(); // after the last line end
    return rows;
}

// Pairs the cells of row i with the names in row 0, so a test does not depend on the order of the
// columns. rows must hold a header and row i. Callers look columns up with [], which gives an
// empty text for a name the header does not have, so a misspelt column looks like an empty cell.
std::map<std::string, std::string> rowByColumn(const std::vector<std::vector<std::string>> &rows, size_t i)
{
    std::map<std::string, std::string> m;
    for (size_t c = 0; c < rows[0].size() && c < rows[i].size(); c++)
        m[rows[0][c]] = rows[i][c];
    return m;
}

// Reads one number of the page's summary by its element id: for "failed" it looks for
// id="sum-failed"> followed by digits. A missing number gives UINT64_MAX and not 0, because
// several tests expect 0 and would otherwise pass on a page without that number. The id goes into
// the pattern unescaped, so it must hold no characters special to regular expressions.
uint64_t summaryNumber(const std::string &page, const std::string &id)
{
    std::smatch m;
    std::regex re("id=\"sum-" + id + "\">([0-9]+)<");
    if (!std::regex_search(page, m, re))
        return UINT64_MAX;
    return std::stoull(m[1]);
}

// ---------------------------------------------------------------- which documents it takes

TEST(ReportDocuments, TakesTheSchemasDocumentsAndSaysWhyNot)
{
    // The good documents first, then copies of them with one thing wrong. v1 and v2 share their
    // drift, so that the same boot sequence is written once as a string and once as a list.
    RunSpec run;
    Inventory v2, v1, locked;
    locked.password = true;
    locked.settingsRead = false;
    v1.version = 1;
    v2.check = v1.check = true;
    v2.drift = { { "PrimaryBootSequence", "harddisk cdrom", "cdrom harddisk" } };
    v1.drift = v2.drift;
    // Most refused cases are a valid document changed by a regular expression, which ties the
    // refusal to the part that was changed. want is looked for inside the answer, so a reason may
    // be given by its telling part, such as "is not 64".
    struct Case {
        const char *what;
        std::string doc;
        const char *want; // "run", "inventory", or a part of the reason
    } cases[] = {
        { "a run document", runDoc(run), "run" },
        { "an inventory document, version 2, a boot sequence as words", inventoryDoc(v2), "inventory" },
        { "an inventory document, version 1", inventoryDoc(v1), "inventory" },
        { "not an object", "[1, 2]", "not a JSON object" },
        { "no schema version", R"({"tool": {"name": "tarvex"}})", "no tool name and schema version" },
        { "another tool", R"({"schemaVersion": 1, "tool": {"name": "other"}})", "unknown schema: tool \"other\", schemaVersion 1" },
        { "a later run schema", std::regex_replace(runDoc(run), std::regex("\"schemaVersion\": 1"), "\"schemaVersion\": 2"),
          "unknown schema: tool \"tarvex\", schemaVersion 2" },
        { "a later inventory schema", std::regex_replace(inventoryDoc(v2), std::regex("\"schemaVersion\": 2"), "\"schemaVersion\": 3"),
          "unknown schema: tool \"tarvex-query\", schemaVersion 3" },
        { "an outcome the schema does not name", std::regex_replace(runDoc(run), std::regex("\"changed\""), "\"exploded\""),
          "\"outcome\" is not an outcome the schema names" },
        { "an exit code as text", std::regex_replace(runDoc(run), std::regex("\"exitCode\": 0"), "\"exitCode\": \"0\""),
          "\"exitCode\" is not an integer" },
        { "a local time", std::regex_replace(runDoc(run), std::regex("T18:30:05Z"), " 18:30:05"), "\"time\" is not a UTC time" },
        { "the 30th of February", std::regex_replace(runDoc(run), std::regex("2027-01-04"), "2027-02-30"), "\"time\" is not a UTC time" },
        { "an upper-case SHA-256", std::regex_replace(runDoc(run), std::regex(std::string(64, 'a')), std::string(64, 'A')),
          "\"run.control.sha256\" is not 64" },
        { "a machine that is not an object", std::regex_replace(runDoc(run), std::regex("\"machine\": \\{[^}]*\\}"), "\"machine\": \"PC\""),
          "\"machine\" is not an object" },
        { "no run", std::regex_replace(runDoc(run), std::regex("\"run\": \\{\"mode\""), "\"walk\": {\"mode\""), "\"run\" is missing" },
        { "a message that is not a string", std::regex_replace(runDoc(run), std::regex("\"Tarvex7Q - completed successfully\""), "7"),
          "\"messages\" holds something other than strings" },
        { "a version 1 drift with a list", std::regex_replace(inventoryDoc(v2), std::regex("\"schemaVersion\": 2"), "\"schemaVersion\": 1"),
          "\"check.drift.current\" is not a string" },
        { "compliant with drift", std::regex_replace(inventoryDoc(v2), std::regex("\"compliant\": false"), "\"compliant\": true"),
          "\"check.compliant\" does not agree with check.drift" },
        { "an upper-case control SHA-256", std::regex_replace(inventoryDoc(v2), std::regex(std::string(64, 'c')), std::string(64, 'C')),
          "\"check.controlSha256\" is not 64" },
        { "a locked machine", inventoryDoc(locked), "inventory" },
        { "a reason key the schema does not name",
          std::regex_replace(inventoryDoc(locked), std::regex("Because\": \"password\""), "Because\": \"forgotten\""),
          "\"settingsNotReadBecause\" is not a reason the schema names" },
        { "a reason key for settings that were read",
          std::regex_replace(inventoryDoc(v2), std::regex("\"settingsRead\": true"), "\"settingsRead\": true, \"settingsNotReadBecause\": \"password\""),
          "\"settingsNotReadBecause\" is given for settings that were read" },
        { "settings not read without a reason", std::regex_replace(
              std::regex_replace(inventoryDoc(v2), std::regex(", \"selections\".*"), "}"), std::regex("\"settingsRead\": true"), "\"settingsRead\": false"),
          "\"settingsNotRead\" is missing" },
    };
    for (const Case &c : cases) {
        json::Reader r;
        // The text has to be JSON before readDocument is asked about it; a slip in a replacement
        // then shows up here as a parse problem and is not mistaken for a refusal by the schema.
        ASSERT_TRUE(r.parse(c.doc.data(), c.doc.size())) << c.what << ": " << r.problemText();
        // Fresh targets for each case, so nothing read from one document can be left over in the
        // next.
        report::RunDocument run;
        report::InventoryDocument inv;
        std::string why;
        report::Kind k = report::readDocument(r.root(), &run, &inv, &why);
        // One text to compare whatever happened: the kind of an accepted document, or the reason
        // for a refused one. A wrong answer is then printed together with the reason.
        std::string got = k == report::Kind::Run ? "run" : k == report::Kind::Inventory ? "inventory" : why;
        EXPECT_NE(got.find(c.want), std::string::npos) << c.what << ": " << got;
    }
}

// ---------------------------------------------------------------- machines

TEST(ReportFleet, KnowsAMachineByUuidSerialOrHostPassingPlaceholdersOver)
{
    // The identity is tried in the order uuid, serial, host, and a value that many machines share
    // is passed over as if it were not there. The third row shows two steps at once: the uuid of
    // all F is skipped and " SN1 " loses its blanks to give SN1. Uuid and host keys are expected
    // in capitals, so spelling does not split a machine in two.
    struct Case {
        const char *uuid, *serial, *host;
        const char *kind, *key;
    } cases[] = {
        { "4c4c4544-0042-3510-8056-b4c04f4b3132", "SN1", "pc-1", "uuid", "4C4C4544-0042-3510-8056-B4C04F4B3132" },
        { "00000000-0000-0000-0000-000000000000", "SN1", "pc-1", "serial", "SN1" },
        { "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", " SN1 ", "pc-1", "serial", "SN1" },
        { "03000200-0400-0500-0006-000700080009", "SN1", "pc-1", "serial", "SN1" },
        { "", "To Be Filled By O.E.M.", "pc-1", "host", "PC-1" },
        { "", "Default string", "pc-1", "host", "PC-1" },
        { "", "System Serial Number", "pc-1", "host", "PC-1" },
        { "", "0000000000", "pc-1", "host", "PC-1" },
        { "", "   ", "pc-1", "host", "PC-1" },
    };
    for (const Case &c : cases) {
        report::MachineFacts f;
        f.uuid = c.uuid;
        f.serialNumber = c.serial;
        report::KeyKind kind;
        std::string key;
        // An assertion that stops the test, because kind and key have no meaning when no identity
        // was found.
        ASSERT_TRUE(report::identityKey(&f, c.host, &kind, &key));
        EXPECT_STREQ(report::keyKindName(kind), c.kind) << c.uuid << " " << c.serial;
        EXPECT_EQ(key, c.key);
    }
    report::KeyKind kind;
    std::string key;
    // No machine facts and a host name of blanks leave nothing to know a machine by, which is
    // answered with false and not with an empty key that would throw unrelated documents together.
    EXPECT_FALSE(report::identityKey(nullptr, " ", &kind, &key));
}

TEST(ReportFleet, KeepsTheNewestDocumentsOfEachMachine)
{
    // One uuid makes these three runs one machine, though their host names differ.
    RunSpec older, newer, sameTimeLater;
    older.id.uuid = newer.id.uuid = sameTimeLater.id.uuid = "4C4C4544-0042-3510-8056-B4C04F4B3132";
    older.time = "2027-01-05T08:00:00Z";
    older.outcome = "failed";
    newer.time = "2027-01-06T08:00:00Z";
    newer.outcome = "unchanged";
    // A newer document with a host name of its own: the same machine renamed.
    newer.id.host = "PC-0001-NEW";

    Inventory checked, later;
    // The inventories take the renamed machine's Ids, so they join the runs by the same uuid.
    checked.id = later.id = newer.id;
    checked.check = true;
    checked.drift = { { "cmosQuickBoot", "disable", "enable" } };
    checked.time = "2027-01-04T00:00:00Z";
    later.time = "2027-01-07T00:00:00Z"; // no /check: compliance stays the checked one's

    Read r;
    // The newer run goes in before the older, and the checked inventory before the later one.
    // Neither "the first read" nor "the last read" gives the right answer for both pairs;
    // comparing the times does.
    readLines({ runDoc(newer), runDoc(older), inventoryDoc(checked), inventoryDoc(later) }, &r);
    ASSERT_EQ(r.fleet.machines().size(), 1u);
    const report::Machine &m = r.fleet.machines()[0];
    EXPECT_EQ(m.run.outcome, report::Outcome::Unchanged) << "read first, but newer";
    EXPECT_EQ(m.inventory.time, later.time);
    EXPECT_EQ(r.views[0].compliance, report::Compliance::Drifting);
    // The host name shown is that of the newest documents, not the PC-0001 of the older run.
    EXPECT_EQ(r.views[0].hostName, "PC-0001-NEW");

    // Of two documents of one time, the one read later counts.
    sameTimeLater.time = newer.time;
    sameTimeLater.outcome = "busy";
    Read tie;
    // Both runs have the time 2027-01-06T08:00:00Z, so the order of reading decides and "busy"
    // replaces "unchanged".
    readLines({ runDoc(newer), runDoc(sameTimeLater) }, &tie);
    EXPECT_EQ(tie.fleet.machines()[0].run.outcome, report::Outcome::Busy);

    // Version 1 documents have no identity and no time: one machine per
    // file, its last document counting.
    Inventory v1a, v1b;
    // v1a has no check and v1b has one, so hasCheck below tells which of the two was kept.
    v1a.version = v1b.version = 1;
    v1b.check = true;
    Read v1;
    readLines({ inventoryDoc(v1a), inventoryDoc(v1b) }, &v1);
    ASSERT_EQ(v1.fleet.machines().size(), 1u);
    EXPECT_EQ(report::keyKindName(v1.fleet.machines()[0].keyKind), std::string("file"));
    EXPECT_EQ(v1.fleet.machines()[0].key, "fleet.jsonl");
    EXPECT_TRUE(v1.fleet.machines()[0].inventory.hasCheck);
}

TEST(ReportFleet, AHostNameAloneJoinsTheOneMachineOfThatName)
{
    // The inventories carry uuids and the runs nothing but a host name, as when the driver could
    // not be opened and the machine could not be asked. A run of that kind is given to a known
    // machine when exactly one has its name.
    Inventory a, b, c;
    a.id.uuid = "4C4C4544-0042-3510-8056-B4C04F4B3132";
    a.id.host = "PC-A";
    // Two machines of one name (a name reused): a document of that name alone cannot tell which.
    b.id.uuid = "4C4C4544-0042-3510-8056-B4C04F4B0001";
    c.id.uuid = "4C4C4544-0042-3510-8056-B4C04F4B0002";
    b.id.host = c.id.host = "PC-B";
    RunSpec noDriverA, noDriverB, stranger;
    noDriverA.id.host = "pc-a"; // the same computer name in other letters
    noDriverB.id.host = "PC-B";
    stranger.id.host = "PC-C";
    for (RunSpec *r : { &noDriverA, &noDriverB, &stranger }) {
        // Leaving out the machine object is what makes these runs depend on the host name; the
        // outcome, exit code and message go with it to make a believable document.
        r->machine = false;
        r->outcome = "no-driver";
        r->exitCode = 9;
        r->messages = { "The BIOS service driver could not be opened." };
    }
    Read r;
    readLines({ inventoryDoc(a), inventoryDoc(b), inventoryDoc(c), runDoc(noDriverA), runDoc(noDriverB), runDoc(stranger) }, &r);
    std::map<std::string, int> machines;
    // Maps "kind:key" to whether the machine has a run. The 1 or 0 shows which machine each run
    // was given to, which the keys alone would not.
    for (const report::Machine &m : r.fleet.machines())
        machines[std::string(report::keyKindName(m.keyKind)) + ":" + m.key] = m.hasRun;
    // Six documents make five machines. pc-a's run joins PC-A, whose name is compared without
    // regard to case. PC-B's run fits two machines, so it joins neither and stands as a host
    // machine of its own, and PC-C's run has no machine to join.
    std::map<std::string, int> want = {
        { "uuid:4C4C4544-0042-3510-8056-B4C04F4B3132", 1 }, // joined by pc-a's run
        { "uuid:4C4C4544-0042-3510-8056-B4C04F4B0001", 0 },
        { "uuid:4C4C4544-0042-3510-8056-B4C04F4B0002", 0 },
        { "host:PC-B", 1 },
        { "host:PC-C", 1 },
    };
    EXPECT_EQ(machines, want);
}

TEST(ReportFleet, TellsComplianceFailuresAndSettingsNotRead)
{
    // The serial is made from the host, so two documents with the same name describe one machine.
    // That is how "drifting" and "compliant" get both an inventory and a run further down.
    auto ids = [](const char *host) {
        Ids id;
        id.host = host;
        id.serial = std::string("SN-") + host;
        return id;
    };
    Inventory compliant, drifting, locked, unknownByKey, unknownByPassword, unknownByReason, fileSource;
    compliant.id = ids("compliant");
    compliant.check = true;
    drifting.id = ids("drifting");
    drifting.check = true;
    drifting.drift = { { "cmosQuickBoot", "disable", "enable" }, { "NVRAM CRC", "does not match", "matches" } };
    locked.id = ids("locked");
    locked.password = true;
    locked.settingsRead = false;
    // The key says it, a password installed or not.
    unknownByKey.id = ids("unknown0");
    unknownByKey.password = true;
    unknownByKey.settingsRead = false;
    unknownByKey.because = "unknown-build";
    unknownByKey.notRead = "this machine's build has no definition file vornel9Z.def";
    // Without the key (a document made before it): a machine without a
    // password whose settings were not read, or words that name the
    // definition file.
    unknownByPassword.id = ids("unknown1");
    unknownByPassword.settingsRead = false;
    unknownByPassword.because = "";
    unknownByPassword.notRead = "There is no definition file vornel9Z.def for the build.";
    unknownByReason.id = ids("unknown2");
    unknownByReason.password = true;
    unknownByReason.settingsRead = false;
    unknownByReason.because = "";
    unknownByReason.notRead = unknownByPassword.notRead;
    // An inventory from a data file and, below, a run in file mode say nothing about the state of
    // the computer "admin". Both are counted as data-file documents and must not make a machine.
    fileSource.id = ids("admin");
    fileSource.source = "file";

    RunSpec failed, partly, refused, unknownRun, fileRun, changed;
    failed.id = ids("drifting");
    failed.outcome = "password";
    failed.exitCode = 1;
    failed.messages = { "The administrator password is missing or wrong." };
    partly.id = ids("partly");
    partly.outcome = "partly-written";
    partly.exitCode = 1;
    partly.messages = { "CMOS was only partly written." };
    refused.id = ids("refused");
    refused.outcome = "refused";
    refused.exitCode = 1;
    refused.messages = { "The administrator password is missing or wrong." };
    unknownRun.id = ids("unknown3");
    unknownRun.outcome = "failed";
    unknownRun.exitCode = 1;
    // tarvex's line ends with the system's text for the error.
    unknownRun.messages = { "Definition file vornel9Z.def failed to open. No such file or directory" };
    fileRun.id = ids("admin");
    fileRun.mode = "file";
    changed.id = ids("compliant");

    Read r;
    readLines({ inventoryDoc(compliant), inventoryDoc(drifting), inventoryDoc(locked), inventoryDoc(unknownByKey),
                inventoryDoc(unknownByPassword),
                inventoryDoc(unknownByReason), inventoryDoc(fileSource), runDoc(failed), runDoc(partly),
                runDoc(refused), runDoc(unknownRun), runDoc(fileRun), runDoc(changed) },
              &r);
    // The numbers follow from 13 documents. Two describe data files, and the runs of "drifting"
    // and "compliant" join their inventories, which leaves 9 machines. One is compliant and one
    // drifts, so 7 are not judged. The failed runs are those of drifting, partly, refused and
    // unknown3.
    report::Summary s = report::summarize(r.fleet);
    EXPECT_EQ(s.machines, 9u) << "the data-file documents describe no machine";
    EXPECT_EQ(r.fleet.dataFileDocuments(), 2u);
    EXPECT_EQ(s.compliant, 1u);
    EXPECT_EQ(s.drifting, 1u);
    EXPECT_EQ(s.notJudged, 7u);
    EXPECT_EQ(s.failed, 4u);
    // Just "locked": the machines unknown0 to unknown2 were not read either, but they count as
    // unknown builds. unknown3 makes the fourth of those, known from its run's message alone.
    EXPECT_EQ(s.settingsNotRead, 1u);
    EXPECT_EQ(s.unknownBuild, 4u);
    EXPECT_TRUE(report::viewOf(*machineOf(r, "locked")).settingsNotRead);

    // The page is asked for the same numbers as the summary, so a figure put under the wrong id is
    // noticed even though summarize is right.
    std::string page = report::htmlPage(r.fleet, report::PageFacts());
    std::map<std::string, uint64_t> want = {
        { "machines", 9 }, { "compliant", 1 }, { "drifting", 1 },       { "not-judged", 7 },
        { "failed", 4 },   { "settings-not-read", 1 }, { "unknown-build", 4 }, { "not-read", 0 },
    };
    for (const auto &w : want)
        EXPECT_EQ(summaryNumber(page, w.first), w.second) << w.first;
    // Failures by outcome and message: the two password refusals are two outcomes.
    for (const char *row : { "<td>password</td><td class=\"w\">The administrator password is missing or wrong.</td><td class=\"n\">1</td>",
                             "<td>refused</td><td class=\"w\">The administrator password is missing or wrong.</td><td class=\"n\">1</td>",
                             "<td>partly-written</td><td class=\"w\">CMOS was only partly written.</td><td class=\"n\">1</td>" })
        EXPECT_NE(page.find(row), std::string::npos) << row;
    // Settings not read, by the key and the inventory's words; the table has both.
    for (const char *row : { "<td>password</td><td class=\"w\">An administrator password is installed and none was given.</td>"
                             "<td class=\"n\">1</td><td class=\"w\">locked</td>",
                             "<td>unknown-build</td><td class=\"w\">this machine&#39;s build has no definition file vornel9Z.def</td>"
                             "<td class=\"n\">1</td><td class=\"w\">unknown0</td>",
                             "<td>(not given)</td><td class=\"w\">There is no definition file vornel9Z.def for the build.</td>"
                             "<td class=\"n\">2</td><td class=\"w\">unknown1, unknown2</td>" })
        EXPECT_NE(page.find(row), std::string::npos) << row;
    // The table is checked by host name, which keeps the test free of the order of the rows. Row 0
    // is the header, so the machines start at 1.
    std::vector<std::vector<std::string>> rows = csvRows(report::csvTable(r.fleet));
    std::map<std::string, std::string> byHost;
    for (size_t i = 1; i < rows.size(); i++) {
        std::map<std::string, std::string> row = rowByColumn(rows, i);
        // Both columns in one text, such as "password|no". For unknown1 and unknown2 the first is
        // empty and the second still says yes: the unknown build was found from the words, and the
        // missing key is not made up.
        byHost[row["host_name"]] = row["settings_not_read_because"] + "|" + row["unknown_build"];
    }
    // The whole map is compared, so a host that is missing or should not be there fails the test
    // as well as a wrong value does.
    std::map<std::string, std::string> wantRows = {
        { "compliant", "|no" },          { "drifting", "|no" },       { "locked", "password|no" },
        { "unknown0", "unknown-build|yes" }, { "unknown1", "|yes" },  { "unknown2", "|yes" },
        { "partly", "|no" },             { "refused", "|no" },        { "unknown3", "|yes" },
    };
    EXPECT_EQ(byHost, wantRows);
}

TEST(ReportPage, DriftPerSettingIsGroupedByBuildAndControlFile)
{
    std::vector<std::string> docs;
    // Build 7Q against golden.txt: 4 machines, 3 drifting; build 8R against
    // golden8R.txt: 3 machines, 1 drifting.
    const char *held7Q[] = { "disable", "disable", "none", nullptr };
    // Machines 0 to 2 drift in cmosQuickBoot and machine 3, with the null entry, complies. Machine
    // 0 also drifts in the boot sequence but stays one drifting machine: the heading says 3, while
    // the two settings count 3 of 4 and 1 of 4.
    for (int i = 0; i < 4; i++) {
        Inventory v;
        v.id.serial = "7Q-" + std::to_string(i);
        v.id.host = "Q" + std::to_string(i);
        v.check = true;
        if (held7Q[i])
            v.drift = { { "cmosQuickBoot", held7Q[i], "enable" } };
        if (i == 0)
            v.drift.push_back({ "PrimaryBootSequence", "harddisk cdrom", "cdrom harddisk" });
        docs.push_back(inventoryDoc(v));
    }
    // The file revised under its name: other bytes, another group.
    Inventory revised;
    revised.id.serial = "7Q-R";
    revised.id.host = "Q9";
    revised.check = true;
    // The name golden.txt stays the default and just the hash differs, so a report that grouped by
    // name would put this machine with the four before it and show 5 checked.
    revised.controlSha256 = std::string(64, 'e');
    revised.drift = { { "cmosQuickBoot", "disable", "enable" } };
    docs.push_back(inventoryDoc(revised));
    // The same bytes under two names: one group.
    for (int i = 0; i < 3; i++) {
        Inventory v;
        v.id.serial = "8R-" + std::to_string(i);
        v.id.host = "R" + std::to_string(i);
        v.id.build = "8R";
        v.id.bios = "8RMX31AUS-2.03";
        v.check = true;
        // The third machine's control file has another path and the same hash. The group must take
        // in all three machines and name both paths in its heading.
        v.control = i == 2 ? "tools/golden8R.txt" : "golden8R.txt";
        v.controlSha256 = std::string(64, 'd');
        if (i == 0)
            v.drift = { { "cmosQuickBoot", "enable", "disable" } };
        docs.push_back(inventoryDoc(v));
    }
    Read r;
    readLines(docs, &r);
    std::string page = report::htmlPage(r.fleet, report::PageFacts());
    // The hash as it stands in a group's opening paragraph. Both 7Q groups have the same heading,
    // so the searches below need it, together with the counts, to tell them apart.
    auto sha = [](char c) { return " SHA-256 <span class=\"k\">" + std::string(64, c) + "</span></p>"; };
    size_t q = page.find("<h3>Build 7Q, control file golden.txt</h3>\n<p>4 machines checked, 3 drifting." + sha('c'));
    size_t q2 = page.find("<h3>Build 7Q, control file golden.txt</h3>\n<p>1 machines checked, 1 drifting." + sha('e'));
    size_t rr = page.find("<h3>Build 8R, control files golden8R.txt, tools/golden8R.txt</h3>\n<p>3 machines checked, 1 drifting." +
                          sha('d'));
    // These stop the test when a group is missing: substr throws when it is given npos as its
    // start.
    ASSERT_NE(q, std::string::npos);
    ASSERT_NE(q2, std::string::npos);
    ASSERT_NE(rr, std::string::npos);
    // The slices below run from one heading to the next, so they are right just when the groups
    // stand in this order. A wrong order would make a length wrap round to a huge number and let
    // one slice take in another group's rows.
    ASSERT_TRUE(q < q2 && q2 < rr);
    std::string g7 = page.substr(q, q2 - q), g7r = page.substr(q2, rr - q2), g8 = page.substr(rr);
    EXPECT_NE(g7r.find("<td>cmosQuickBoot</td><td class=\"n\">1 of 1</td>"), std::string::npos);
    EXPECT_NE(g7.find("<td>cmosQuickBoot</td><td class=\"n\">3 of 4</td>"), std::string::npos);
    // The bar behind is 160 wide and the filled part is the share of machines that drift: 160 * 3
    // / 4 = 120.
    EXPECT_NE(g7.find("aria-label=\"3 of 4\"><rect x=\"0\" y=\"2\" width=\"160\" height=\"10\" fill=\"#e4e4e4\"/>"
                      "<rect x=\"0\" y=\"2\" width=\"120\""),
              std::string::npos);
    // The values found and wanted come with their counts, the most frequent first: two machines
    // hold "disable", one holds "none", and all three should hold "enable".
    EXPECT_NE(g7.find("<td class=\"w\">disable (2), none (1)</td><td class=\"w\">enable (3)</td>"), std::string::npos);
    EXPECT_NE(g7.find("<td>PrimaryBootSequence</td><td class=\"n\">1 of 4</td>"), std::string::npos);
    EXPECT_NE(g7.find("harddisk cdrom (1)</td><td class=\"w\">cdrom harddisk (1)"), std::string::npos);
    EXPECT_NE(g8.find("<td>cmosQuickBoot</td><td class=\"n\">1 of 3</td>"), std::string::npos);
    EXPECT_NE(g8.find("enable (1)</td><td class=\"w\">disable (1)"), std::string::npos);
    // BIOS versions per build.
    EXPECT_NE(page.find("<tr><td>7Q</td><td>7QKT24AUS-1.07</td><td class=\"n\">5</td></tr>"), std::string::npos);
    // The BIOS counts are per build and take no notice of control files: the 5 for 7Q above are
    // the first group's four machines and the revised one, and the 3 here are all of 8R.
    EXPECT_NE(page.find("<tr><td>8R</td><td>8RMX31AUS-2.03</td><td class=\"n\">3</td></tr>"), std::string::npos);
}

// ---------------------------------------------------------------- escaping

TEST(ReportPage, EscapesEveryTextForHtmlAndCsv)
{
    // Each text goes through both escapers, because what is harmless in one output can be markup
    // or a formula in the other. A case with a NUL gives its length, since a string built from a
    // plain literal would end at the NUL.
    const struct {
        const char *what;
        // For HTML the five special characters become references. A cell is put in quotes, even
        // when empty, with inner quotes doubled; a text that starts with =, +, -, @, a tab or a
        // carriage return also gets an apostrophe first, so a spreadsheet takes it as text. In
        // both, control characters and bytes that are not UTF-8 become U+FFFD, written EF BF BD,
        // while tab, line end and carriage return stay.
        std::string in, html, csv;
    } cases[] = {
        { "a script", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;", "\"<script>alert(1)</script>\"" },
        { "an attribute's end", "\" onmouseover='x'", "&quot; onmouseover=&#39;x&#39;", "\"\"\" onmouseover='x'\"" },
        { "a reference", "&amp; &#60;", "&amp;amp; &amp;#60;", "\"&amp; &#60;\"" },
        { "a formula", "=HYPERLINK(\"http://x\")", "=HYPERLINK(&quot;http://x&quot;)", "\"'=HYPERLINK(\"\"http://x\"\")\"" },
        { "a plus", "+1", "+1", "\"'+1\"" },
        { "a minus", "-2+3", "-2+3", "\"'-2+3\"" },
        { "an at", "@SUM(A1)", "@SUM(A1)", "\"'@SUM(A1)\"" },
        { "a tab first", "\t=1", "\t=1", "\"'\t=1\"" },
        { "a carriage return first", "\r=1", "\r=1", "\"'\r=1\"" },
        { "a formula not first", "PC=1", "PC=1", "\"PC=1\"" },
        { "a comma and a line end", "a,b\nc", "a,b\nc", "\"a,b\nc\"" },
        { "a NUL and an escape", std::string("a\0b\x1b[31m", 8), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD[31m", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD[31m\"" },
        { "a C1 control", "a\xC2\x9B" "b", "a\xEF\xBF\xBD" "b", "\"a\xEF\xBF\xBD" "b\"" },
        { "bytes that are not UTF-8", "caf\xE9 \xFF", "caf\xEF\xBF\xBD \xEF\xBF\xBD", "\"caf\xEF\xBF\xBD \xEF\xBF\xBD\"" },
        { "UTF-8 as it is", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", "\"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC\"" },
        { "empty", "", "", "\"\"" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(report::htmlText(c.in), c.html) << c.what;
        EXPECT_EQ(report::csvCell(c.in), c.csv) << c.what;
    }
}

TEST(ReportPage, NoTextOfADocumentReachesThePageAsMarkup)
{
    // Markup is put into the fields the page shows by different ways: identity, build and BIOS
    // version, control file, message, and the names and values of the drift.
    const std::string hostile = "<img src=x onerror=alert(1)>";
    RunSpec r;
    r.id.host = "<script>alert('host')</script>";
    r.id.uuid = "4C4C4544-0042-3510-8056-B4C04F4B3132";
    r.id.build = "<b>";
    r.id.bios = hostile;
    r.control = "=cmd|' /C calc'!A0";
    r.outcome = "failed";
    r.messages = { "</td></tr></table><script>alert(2)</script>" };
    Inventory v;
    // The same uuid brings both documents to one machine, which the two rows of the table confirm
    // later. The build is changed after the copy, so the run keeps its "<b>" and the inventory has
    // an ordinary build.
    v.id = r.id;
    v.id.build = "7Q";
    v.check = true;
    v.control = "<style>*{display:none}</style>";
    v.drift = { { "<svg onload=alert(3)>", "</textarea>", "-1+1" } };
    Read rd;
    readLines({ runDoc(r), inventoryDoc(v) }, &rd);
    std::string page = report::htmlPage(rd.fleet, report::PageFacts());
    // These look for the start of a tag as the documents wrote it. The svg one includes its
    // attribute, because the page draws its own bars and a bare "<svg" would find those.
    for (const char *markup : { "<script", "<img", "<svg onload", "</textarea", "<b>", "<style>*{display" })
        EXPECT_EQ(page.find(markup), std::string::npos) << markup;
    // The absence of markup alone would also hold for a page that dropped the text, so the host
    // name has to be there in its escaped form.
    EXPECT_NE(page.find("&lt;script&gt;alert(&#39;host&#39;)&lt;/script&gt;"), std::string::npos);
    // A second barrier besides the escaping: with default-src 'none' a browser loads and runs
    // nothing that the policy does not name.
    EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);

    std::vector<std::vector<std::string>> rows = csvRows(report::csvTable(rd.fleet));
    ASSERT_EQ(rows.size(), 2u);
    std::map<std::string, std::string> row = rowByColumn(rows, 1);
    // Read back from the table, the text is as the document had it: angle brackets mean nothing in
    // CSV. The control file starts with = and so comes back with an apostrophe in front.
    EXPECT_EQ(row["host_name"], "<script>alert('host')</script>");
    EXPECT_EQ(row["last_run_control_file"], "'=cmd|' /C calc'!A0");
    EXPECT_EQ(row["last_run_message"], "</td></tr></table><script>alert(2)</script>");
    // Goes over the whole row, so a column added later that skips csvCell's rule for formulas is
    // found when one of these texts reaches it.
    for (const auto &cell : rows[1])
        EXPECT_TRUE(cell.empty() || (cell[0] != '=' && cell[0] != '+' && cell[0] != '-' && cell[0] != '@')) << cell;
}

// ---------------------------------------------------------------- the program on files

struct Program {
    int code;
    std::string page, table;
};

// Calls the program's entry point inside the test process and collects what it wrote. The output
// names are fixed, so the arguments must send the page to page.html and the table to table.csv.
Program runReport(std::vector<std::string> args)
{
    // The program name goes in before any pointer is taken. Inserting at the front moves the
    // strings, and pointers taken earlier would lead to the wrong place. args is a copy of the
    // caller's list and lives until reportMain has returned.
    args.insert(args.begin(), "tarvex-report");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    // Removes what an earlier call left, so the texts read below cannot be old ones.
    remove("page.html");
    remove("table.csv");
    Program p;
    p.code = reportMain((int)argv.size(), argv.data());
    p.page = readText("page.html");
    p.table = readText("table.csv");
    return p;
}

TEST(ReportProgram, ReadsFoldersAndListsWhatItCannotRead)
{
    ScratchFolder scratch(testName());
    // Documents are put at three depths, one with its ending in capitals, to show that folders are
    // read all the way down and that .JSON counts as .json.
    makeFolder("share");
    makeFolder("share/sub");
    makeFolder("share/sub/deeper");
    RunSpec a, b;
    a.id.serial = "SN-A";
    a.id.host = "PC-A";
    b.id.serial = "SN-B";
    b.id.host = "PC-B";
    b.outcome = "busy";
    b.exitCode = 1;
    Inventory va;
    // The same Ids as PC-A's run, in another file and folder: the two have to meet in one row of
    // the table.
    va.id = a.id;
    va.check = true;
    va.drift = { { "cmosQuickBoot", "disable", "enable" } };
    writeText("share/PC-A.json", runDoc(a));
    writeText("share/sub/deeper/PC-A-inventory.JSON", inventoryDoc(va));
    // A log: two good lines, a blank one, one cut short by a stopped run.
    writeText("share/sub/tarvex.jsonl", runDoc(b) + "\r\n\r\n" + runDoc(a) + "\n" + runDoc(b).substr(0, 40));
    // PowerShell's redirection: UTF-16 with its byte order mark.
    std::string utf16 = "\xFF\xFE";
    Inventory vc;
    vc.id.serial = "SN-C";
    vc.id.host = "PC-C";
    // The document is plain ASCII, so a zero byte after each character makes it UTF-16 with the
    // low byte first, as the mark FF FE announces. Text beyond ASCII would need a real conversion.
    for (char c : inventoryDoc(vc)) {
        utf16 += c;
        utf16 += '\0';
    }
    writeText("share/sub/PC-C.json", utf16);
    // The same for UTF-8: the three bytes of its byte order mark have to be skipped, or the text
    // would not begin with a JSON value.
    writeText("share/PC-D.json", "\xEF\xBB\xBF" + runDoc([] { RunSpec d; d.id.serial = "SN-D"; d.id.host = "PC-D"; return d; }()));
    // The ending decides what is read inside a folder. This file must appear neither among the
    // documents nor in the list of files not read.
    writeText("share/notes.txt", "{not read, not listed}");
    writeText("share/empty.json", "");
    writeText("share/garbage.json", "<html>");
    writeText("share/other.json", R"({"schemaVersion": 7, "tool": {"name": "tarvex"}})");
    // One byte after the mark is half a UTF-16 unit, so the text cannot be what its start
    // promises.
    writeText("share/odd.json", "\xFF\xFE{");
    {
        // One byte over the limit.
        FILE *f = fopen("share/huge.json", "wb");
        ASSERT_TRUE(f);
        // 16 blocks of 1048576 spaces are 16777216 bytes, exactly 16 MiB, and the brace after them
        // makes it one byte more. The size alone has to be the reason given, not the broken JSON.
        std::string block(1 << 20, ' ');
        for (int i = 0; i < 16; i++)
            fwrite(block.data(), 1, block.size(), f);
        fputc('{', f);
        // Closing writes out what is still buffered; before that the file could look smaller than
        // the limit.
        fclose(f);
    }
#ifndef _WIN32
    // A link is not followed: it could lead back up the tree.
    ASSERT_EQ(symlink("..", "share/sub/up"), 0);
    ASSERT_EQ(symlink("PC-A.json", "share/link.json"), 0);
#endif

    // The switches are written in both cases to show that case does not matter. Files that cannot
    // be read, and even a path that does not exist, still give exit code 0: they are reported on
    // the page.
    Program p = runReport({ "/html", "page.html", "/CSV", "table.csv", "share", "missing.json" });
    ASSERT_EQ(p.code, 0);

    std::map<std::string, std::string> unread;
    const std::string lead = "<tr><td class=\"w\">";
    // Collects the table rows from the "not-read" section to the end of the page. Starting at + 1
    // moves past the row just handled. If the section is missing, the search gives npos at once,
    // the map stays empty and the comparison below fails.
    for (size_t at = p.page.find(lead, p.page.find("id=\"not-read\"")); at != std::string::npos;
         at = p.page.find(lead, at + 1)) {
        size_t end = p.page.find("</tr>", at);
        std::string row = p.page.substr(at, end - at);
        std::smatch m;
        // Path, line number and reason; the number's cell is empty for a file that failed as a
        // whole. Escaped text holds no "<", so each cell can be read up to the next one.
        ASSERT_TRUE(std::regex_search(row, m, std::regex("<td class=\"w\">([^<]*)</td><td[^>]*>([0-9]*)</td><td class=\"w\">([^<]*)</td>")));
        unread[m[1].str() + (m[2].str().empty() ? "" : " line " + m[2].str())] = m[3];
    }
    // The report shows paths with the system's own separator, so the expected ones are turned
    // round on Windows.
    auto path = [](const std::string &p) {
#ifdef _WIN32
        std::string w = p;
        for (char &c : w)
            if (c == '/')
                c = '\\';
        return w;
#else
        return p;
#endif
    };
    std::map<std::string, std::string> want = {
        { path("share/empty.json"), "empty" },
        { path("share/garbage.json"), "not JSON: not a value (byte 0)" },
        { path("share/other.json"), "an unknown schema: tool &quot;tarvex&quot;, schemaVersion 7" },
        { path("share/odd.json"), "not UTF-16, though it begins as UTF-16 does" },
        { path("share/huge.json"), "larger than 16 MiB: not read" },
        { path("share/sub/tarvex.jsonl") + " line 4", "truncated: the text ends inside a string (byte 40)" },
        { "missing.json", "not found" },
#ifndef _WIN32
        { "share/link.json", "a link or device: not followed" },
#endif
    };
    EXPECT_EQ(unread, want);

    std::vector<std::vector<std::string>> rows = csvRows(p.table);
    // Stops the test when the count is wrong, because the lines below take rows 1 to 4 by number.
    ASSERT_EQ(rows.size(), 5u) << p.table; // the header and PC-A, PC-B, PC-C, PC-D
    std::map<std::string, std::string> pcA = rowByColumn(rows, 1), pcB = rowByColumn(rows, 2);
    EXPECT_EQ(pcA["machine"], "PC-A");
    EXPECT_EQ(pcA["known_by"], "serial");
    EXPECT_EQ(pcA["compliance"], "drifting");
    EXPECT_EQ(pcA["drifting_settings"], "cmosQuickBoot");
    // PC-A's run stands in its own file and again in the log, and its inventory in a third place;
    // together they give one row with both the outcome and the compliance.
    EXPECT_EQ(pcA["last_run_outcome"], "changed");
    EXPECT_EQ(pcA["check_document"], path("share/sub/deeper/PC-A-inventory.JSON"));
    EXPECT_EQ(pcB["last_run_outcome"], "busy");
    // A document from a log is named by its file and line, so a reader of the table can find it.
    EXPECT_EQ(pcB["run_document"], path("share/sub/tarvex.jsonl") + " line 1");
    // PC-C comes from the UTF-16 file and PC-D, below, from the one with the UTF-8 mark, so these
    // rows also show that both were decoded.
    EXPECT_EQ(rowByColumn(rows, 3)["administrator_password"], "not installed");
    EXPECT_EQ(rowByColumn(rows, 4)["machine"], "PC-D");
    EXPECT_EQ(summaryNumber(p.page, "machines"), 4u);
    // PC-B's "busy" counts as a failed run.
    EXPECT_EQ(summaryNumber(p.page, "failed"), 1u);
    // The summary has to agree with the list itself, whose length differs between systems because
    // of the link.
    EXPECT_EQ(summaryNumber(p.page, "not-read"), want.size());
}

TEST(ReportProgram, EndsWithOneWhenItCannotWriteOrIsMisused)
{
    ScratchFolder scratch(testName());
    writeText("doc.json", runDoc(RunSpec()));
    writeText("page.html", "the old page");
    // Wrong usage and outputs that cannot be written. doc.json is a good document, so where it is
    // given the failure comes from the switches or the output path.
    const struct {
        const char *what;
        std::vector<std::string> args;
    } cases[] = {
        { "no path", { "/html", "page.html", "/csv", "table.csv" } },
        { "a switch without its file", { "doc.json", "/csv" } },
        { "an unknown switch", { "/htm", "page.html", "doc.json" } },
        { "one name for both", { "/html", "same.out", "/csv", "same.out", "doc.json" } },
        { "a table in a folder that is not there", { "/html", "page.html", "/csv", "nowhere/table.csv", "doc.json" } },
        { "a page in a folder that is not there", { "/html", "nowhere/page.html", "/csv", "table.csv", "doc.json" } },
    };
    for (const auto &c : cases) {
        // Written anew for each case, because the case with the missing table folder is not held
        // to leaving the page as it was.
        writeText("page.html", "the old page");
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "tarvex-report");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        EXPECT_EQ(reportMain((int)argv.size(), argv.data()), 1) << c.what;
        // In the other cases the old page has to survive a failed call. Here the page's path is
        // good and the table's is not, so the page may have been replaced before the failure and
        // its content is left open.
        if (std::string(c.what) != "a table in a folder that is not there") {
            EXPECT_EQ(readText("page.html"), "the old page") << c.what;
        }
        // Asked in all cases, this one included: no file of that name may stay beside the page
        // after a failure.
        EXPECT_FALSE(fileExists("page.html.tr~")) << c.what;
    }
    // A missing path is listed, not fatal; the defaults are used without switches.
    remove("tarvex-report.html");
    // Without switches both outputs go to tarvex-report.html and tarvex-report.csv, which the
    // lines below read.
    std::vector<std::string> args = { "tarvex-report", "doc.json", "missing" };
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    EXPECT_EQ(reportMain((int)argv.size(), argv.data()), 0);
    // One machine from doc.json, one entry for the missing path, and two table rows: the header
    // and that machine.
    EXPECT_EQ(summaryNumber(readText("tarvex-report.html"), "machines"), 1u);
    EXPECT_EQ(summaryNumber(readText("tarvex-report.html"), "not-read"), 1u);
    EXPECT_EQ(csvRows(readText("tarvex-report.csv")).size(), 2u);
}

} // namespace
