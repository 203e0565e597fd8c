// tarvex-query's reading on buffers built to order: which word a field
// gives, what is never listed, the diskette pair, boot sequences, the
// password commands a check passes over, and drift.
#include <gtest/gtest.h>
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>

#include "commands.h"
#include "evaluate.h"
#include "machine_run.h"
#include "query.h"
#include "tv_support.h"

namespace {

// Every kind of selection the listing meets; offsets apart from each other.
const char kDef[] = "selection=sNibble\n"
                    "attribute=a0\n"
                    "location=cmos\nmask=0x0C\nbyte=0x40\n"
                    "a0=0x00\na1=0x04\na2=0x08\n"
                    "selection=sWide\n"
                    "location=cmos\nmask=0x0FF0\nbyte=0x42\n"
                    "w0=0x0000\nw18=0x0120\n"
                    "selection=sBeyond\n"
                    "location=cmos\nmask=0x03\nbyte=0x44\n"
                    "wide=0x11\nnarrow=0x01\n"
                    "selection=sTwice\n"
                    "location=cmos\nmask=0x01\nbyte=0x45\n"
                    "one=0x00\none=0x01\nzero=0x00\n"
                    "selection=cmosfddtype\n"
                    "location=cmos\nmask=0xF0\nbyte=0x10\n"
                    "none=0x00\n720K=0x30\n1.44M=0x40\n"
                    "selection=cmosEquipment\n"
                    "location=cmos\nmask=0x01\nbyte=0x14\n"
                    "none=0x00\n720K=0x01\n1.44M=0x01\n"
                    "selection=eeLan\n"
                    "location=eeprom\nmask=0x01\nbyte=0x02\ncbyte=0x46\n"
                    "on=0x01\noff=0x00\n"
                    "selection=PrimaryBootSequence\n"
                    "location=cmos\nModValue=0x01\nbyte=0x00\n"
                    "disk=0x01\ncd=0x02\nnet=0x04\n"
                    "selection=alarmtimeminute\nlocation=cmos\nmask=0xFF\nbyte=0x50\n"
                    "selection=alarmtimehour\nlocation=cmos\nmask=0xFF\nbyte=0x51\n"
                    "selection=alarmdayofmonth\nlocation=cmos\nmask=0xFF\nbyte=0x53\n"
                    "selection=cmosSuperPassword\nlocation=cmos\nmask=0xFF\nbyte=0xE0\n"
                    "selection=cmosUserPassword\nlocation=cmos\nmask=0xFF\nbyte=0xE8\n"
                    "selection=sOnPassword\nlocation=cmos\nmask=0x01\nbyte=0xE3\nx=0x00\n"
                    "selection=sNowhere\nlocation=flash\nmask=0x01\nbyte=0x47\nx=0x00\n"
                    "selection=sNoBits\nlocation=cmos\nmask=0x00\nbyte=0x48\nx=0x00\n"
                    // Named as password material: never read, whatever it holds.
                    "selection=sBackupPassword\nlocation=cmos\nmask=0x01\nbyte=0x4A\nx=0x00\n"
                    "selection=newpap\n"
                    "selection=newpop\n"
                    "selection=sNibble\nlocation=cmos\nmask=0xFF\nbyte=0x60\nlater=0x00\n"
                    "selection=errormessage\n"
                    "not a setting=0x27\n";

struct State {
    uint8_t image[256] = {};
    uint8_t boot[32] = {};
    std::vector<uint8_t> eeprom;
    CmosBuffers buffers()
    {
        return { image, sizeof image, boot, sizeof boot, eeprom.empty() ? NULL : eeprom.data(), eeprom.size() };
    }
};

// The listing's lines, one string each.
std::vector<std::string> texts(const std::vector<std::string> &lines) { return lines; }

// The tokens as a run's, parsed into its commands.
CommandList commandsOf(const std::vector<std::string> &texts)
{
    Tokens t;
    for (const std::string &text : texts) {
        t.texts.push_back(text);
        t.lines.push_back(0);
    }
    return parseCommands(t);
}

// The evaluation as a run makes it: complaints printed, a refusal posted.
int evaluateAsARun(const Definition &def, const CommandList &commands, CmosBuffers &b)
{
    Evaluation ev = evaluateSelections(def, commands, b, "T", kNothingIsChanged);
    for (const std::string &c : ev.complaints)
        tvPrintf("%s", c.c_str());
    endOnRefusal(def, ev.refusal);
    return ev.result;
}

class QueryListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_.reset(new ScratchFolder(testName()));
        writeDef("QT", kDef);
        RunResult r = captureRun([&] { endOnRefusal(read_def_file(def_, "QT", false)); });
        ASSERT_EQ(r.code, -1) << r.out;
        qd_ = describeSelections(def_, complaints_);
        // The default state every case starts from: all fields read.
        s_.image[0x10] = 0x40;
        s_.image[0x14] = 0x01;
        s_.image[0x42] = 0x20;
        s_.image[0x43] = 0x01;
        s_.image[0x44] = 0x11;
        s_.image[0x45] = 0x01;
        s_.image[0x50] = 0x60;  // minute 0x23: bits 0-2 in 5-7 ...
        s_.image[0x51] = 0x94;  // ... bits 3-6 here; hour 0x19 from bits 4-7 and the next byte
        s_.image[0x52] = 0x01;
        s_.image[0x53] = 0x31;
        s_.boot[0] = 0x02;
        s_.boot[1] = 0x01;
        s_.boot[2] = 0x04;
        s_.boot[3] = 0x07;  // no word: the sequence ends before it
        s_.boot[4] = 0x01;
    }
    // The listing as tarvex-query makes it.
    Listing list(State &s)
    {
        CmosBuffers b = s.buffers();
        return makeListing(qd_, readSelections(qd_, b), b);
    }
    // The listing's lines as a control file, evaluated on `target`.
    void replay(const Listing &l, State &target) { replay(texts(l.lines), target); }
    void replay(const std::vector<std::string> &lines, State &target)
    {
        std::vector<std::string> tokens;
        for (const std::string &line : lines) {
            size_t at = 0;
            while (at < line.size()) {
                size_t end = line.find(' ', at);
                if (end == std::string::npos)
                    end = line.size();
                tokens.push_back(line.substr(at, end - at));
                at = end + 1;
            }
        }
        CmosBuffers b = target.buffers();
        int result = -1;
        RunResult r = captureRun([&] { result = evaluateAsARun(def_, commandsOf(tokens), b); });
        ASSERT_EQ(result, 0) << r.out;
        ASSERT_EQ(r.out, "");
    }

    std::unique_ptr<ScratchFolder> folder_;
    Definition def_;
    SelectionSet qd_;
    std::vector<std::string> complaints_;
    State s_;
};

} // namespace

TEST_F(QueryListing, EachSelectionGivesTheFirstWordWhoseWriteKeepsItsBits)
{
    Listing l = list(s_);
    EXPECT_EQ(texts(l.lines), (std::vector<std::string>{
                           "/sNibble a0",
                           "/sWide w18",
                           // 0x11 sets bit 4 as well, which is set: the write keeps the byte.
                           "/sBeyond wide",
                           // A word given twice counts with its last value, as the evaluation reads it.
                           "/sTwice one",
                           "/dsk 1.44M",
                           "/PrimaryBootSequence cd disk net",
                           "/alarmtimeminute 23",
                           "/alarmtimehour 19",
                           "/alarmdayofmonth 31",
                       }));
    EXPECT_EQ(l.unmatched, std::vector<std::string>{});
    EXPECT_EQ(l.tokens, 2 * 8 + 4);
    // Password selections, command selections and the later sNibble are
    // left out without a word; the ones that cannot be read say why.
    EXPECT_EQ(complaints_, (std::vector<std::string>{ "sOnPassword: not read: it lies on the password bytes",
                                                      "sNowhere: not read: its location is neither cmos nor eeprom",
                                                      "sNoBits: not read: its mask selects no bits" }));
}

TEST_F(QueryListing, FieldsNoWordMatchesGoToTheComplaints)
{
    struct Case {
        size_t at;
        uint8_t value;
        const char *line;
    } cases[] = {
        { 0x40, 0x0C, "sNibble: no setting matches 0x0c" },
        { 0x42, 0x30, "sWide: no setting matches 0x0130" },
        // Bit 4 clear: "wide" would set it, "narrow" would not clear bit 1.
        { 0x44, 0x03, "sBeyond: no setting matches 0x03" },
        { 0x50, 0x40, "alarmtimeminute: no setting matches 0x2a" },
        { 0x53, 0x3A, "alarmdayofmonth: no setting matches 0x3a" },
    };
    for (const Case &c : cases) {
        State s = s_;
        if (c.at == 0x50)
            s.image[0x51] = 0x95;
        s.image[c.at] = c.value;
        Listing l = list(s);
        EXPECT_EQ(l.unmatched, std::vector<std::string>{ c.line });
        std::string line = c.line, name = line.substr(0, line.find(':'));
        for (const std::string &listed : texts(l.lines))
            EXPECT_NE(listed.rfind("/" + name + " ", 0), 0u) << listed;
    }
    State s = s_;
    s.boot[0] = 0x09;
    EXPECT_EQ(list(s).unmatched, std::vector<std::string>{ "PrimaryBootSequence: no setting matches 0x09" });
}

TEST_F(QueryListing, TheDisketteCommandOnlyWhereOneWordFitsBoth)
{
    // 1.44M in the type and no drive in the equipment bits: no word writes
    // both, so each selection is listed on its own and replays exactly.
    State s = s_;
    s.image[0x14] = 0x00;
    std::vector<std::string> lines = texts(list(s).lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "/cmosfddtype 1.44M"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "/cmosEquipment none"), lines.end());
    for (const std::string &line : lines)
        EXPECT_NE(line.rfind("/dsk", 0), 0u);
}

// 720K and 1.44M share the equipment bit: each selection alone would take
// the first word, the pair shows the one the diskette command writes.
TEST_F(QueryListing, TheDisketteSelectionsShowTheWordBothAgreeOn)
{
    auto wordsOf = [&](State &s) {
        CmosBuffers b = s.buffers();
        std::vector<Reading> r = readSelections(qd_, b);
        return std::make_pair(r[(size_t)qd_.diskette.fdd].setting(), r[(size_t)qd_.diskette.equipment].setting());
    };
    EXPECT_EQ(wordsOf(s_), std::make_pair(std::string("1.44M"), std::string("1.44M")));
    State none = s_;
    none.image[0x10] = 0x00;
    none.image[0x14] = 0x00;
    CmosBuffers now = s_.buffers(), wanted = none.buffers();
    std::vector<std::string> lines;
    for (const Drift &x : compareStates(qd_, now, wanted))
        lines.push_back(x.name + ": " + x.current + " -> " + x.wanted);
    EXPECT_EQ(lines, (std::vector<std::string>{ "cmosfddtype: 1.44M -> none", "cmosEquipment: 1.44M -> none" }));
    // No word fits both: each shows its own.
    State apart = s_;
    apart.image[0x14] = 0x00;
    EXPECT_EQ(wordsOf(apart), std::make_pair(std::string("1.44M"), std::string("none")));
}

// A replay sets the entries the listing gives and no more: the listing
// gives all eight where each has a word, and says which it cannot carry.
TEST_F(QueryListing, BootSequencesListedWholeOrWithTheEntriesLeftOut)
{
    struct Case {
        uint8_t entries[8];
        const char *line;
        std::vector<std::string> notCarried;
    } cases[] = {
        { { 2, 1, 4, 7, 1 }, "/PrimaryBootSequence cd disk net",
          { "PrimaryBootSequence: entries 4 to 8 are not listed, since entry 4 (0x07) has no word; a replay leaves "
            "them as they are" } },
        { { 2, 1, 4, 1, 1, 1, 1, 1 }, "/PrimaryBootSequence cd disk net disk disk disk disk disk", {} },
        { { 2, 1, 4, 1, 1, 1, 1, 0 }, "/PrimaryBootSequence cd disk net disk disk disk disk",
          { "PrimaryBootSequence: entry 8 (0x00) has no word and is not listed; a replay leaves it as it is" } },
    };
    for (const Case &c : cases) {
        State s = s_;
        memcpy(s.boot, c.entries, 8);
        Listing l = list(s);
        std::vector<std::string> lines = texts(l.lines);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line;
        EXPECT_EQ(l.notCarried, c.notCarried) << c.line;
    }
}

TEST_F(QueryListing, EepromSelectionsOnlyWithAnEepromBlockAndAMatchingCompanion)
{
    State s = s_;
    for (const std::string &line : texts(list(s).lines))
        EXPECT_EQ(line.find("eeLan"), std::string::npos);
    s.eeprom.assign(4, 0x00);
    s.eeprom[2] = 0x01;
    s.image[0x46] = 0x01;
    std::vector<std::string> lines = texts(list(s).lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "/eeLan on"), lines.end());
    s.image[0x46] = 0x00;
    EXPECT_EQ(list(s).unmatched, std::vector<std::string>{ "eeLan: no setting matches 0x01 (CMOS companion 0x00)" });
    s.eeprom.assign(2, 0x00);
    EXPECT_EQ(list(s).unmatched,
              std::vector<std::string>{ "eeLan: not read: EEPROM offset 0x2 lies outside the 2-byte EEPROM block" });
}

TEST_F(QueryListing, AListingReplayedElsewhereGivesTheSameListing)
{
    s_.eeprom.assign(4, 0x00);
    Listing golden = list(s_);
    State other;
    memset(other.image, 0xFF, sizeof other.image);
    other.eeprom.assign(4, 0x01);
    other.image[0x46] = 0x01;
    memcpy(other.boot, "\x04\x04\x04\x07\x07\x07\x07\x07", 8);
    replay(golden, other);
    Listing cloned = list(other);
    EXPECT_EQ(texts(cloned.lines), texts(golden.lines));
    EXPECT_EQ(cloned.unmatched, golden.unmatched);
    // Only the sequence's first entries are written: the rest stays.
    EXPECT_EQ(other.boot[3], 0x07);
}

TEST_F(QueryListing, DriftPerSelectionAndForBitsNoSelectionStandsFor)
{
    State wanted = s_;
    wanted.image[0x40] = 0x08;
    wanted.boot[3] = 0x02;  // after the last word: shown as the entries
    wanted.image[0x10] = 0x30;
    wanted.image[0x70] = 0x5A;
    wanted.image[0xE4] = 0x77;
    CmosBuffers now = s_.buffers(), w = wanted.buffers();
    std::vector<Drift> d = compareStates(qd_, now, w);
    std::vector<std::string> lines;
    for (const Drift &x : d)
        lines.push_back(x.name + ": " + x.current + " -> " + x.wanted);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "sNibble: a0 -> a2",
                         "cmosfddtype: 1.44M -> 720K",
                         "PrimaryBootSequence: cd disk net -> cd disk net cd disk",
                         "CMOS 0x70: 0x00 -> 0x5a",
                         "CMOS 0xe4: (password byte) -> (changed)",
                     }));
    EXPECT_TRUE(compareStates(qd_, now, now).empty());
}

TEST_F(QueryListing, PasswordCommandsAreTakenOutAsTheEvaluationWalks)
{
    struct Case {
        std::vector<const char *> tokens;
        std::vector<const char *> kept;
        int passedOver;
    } cases[] = {
        { { "/newpap", "2D1E", "/sNibble", "a1" }, { "/sNibble", "a1" }, 1 },
        { { "/NEWPOP", "1E", "/newpap", "2D" }, {}, 2 },
        // The boot sequence takes its devices: "/newpap" after them is a command.
        { { "/PrimaryBootSequence", "cd", "disk", "/newpap", "2D" }, { "/PrimaryBootSequence", "cd", "disk" }, 1 },
        // A token without '/' takes the next one with it, so this newpap is a value.
        { { "stray", "/newpap", "/sNibble", "a1" }, { "stray", "/newpap", "/sNibble", "a1" }, 0 },
        { { "/pap", "/newpap", "/sNibble", "a1" }, { "/pap", "/newpap", "/sNibble", "a1" }, 0 },
        // Not a selection of this definition: left for the evaluation to refuse.
        { { "/changeadminpassword", "2D" }, { "/changeadminpassword", "2D" }, 0 },
    };
    for (const Case &c : cases) {
        int passed = -1;
        CommandList kept =
            withoutPasswordCommands(def_.items, commandsOf({ c.tokens.begin(), c.tokens.end() }), passed);
        std::vector<std::string> got, want(c.kept.begin(), c.kept.end());
        for (const Command &k : kept) {
            got.push_back(k.typed);
            got.insert(got.end(), k.arguments.begin(), k.arguments.end());
        }
        EXPECT_EQ(got, want) << c.tokens[0];
        EXPECT_EQ(passed, c.passedOver) << c.tokens[0];
    }
}

// The lookup by name goes through an index of the table; each name, in
// any letter case, must still find its own row, and a near miss none.
TEST(CommandKinds, EveryNameIsFoundInAnyLetterCaseAndANearMissIsNot)
{
    auto byScan = [](const std::string &name) -> const CommandKindRow * {
        for (size_t k = 0; k < kCommandKindCount; k++)
            for (const char *n : kCommandKinds[k].names)
                if (n && sameText(n, name.c_str()))
                    return &kCommandKinds[k];
        return nullptr;
    };
    for (const char *odd : { "", "f", "x", "cmosOption0" })
        EXPECT_EQ(commandKindNamed(odd), nullptr) << odd;
    for (size_t k = 0; k < kCommandKindCount; k++) {
        for (const char *n : kCommandKinds[k].names) {
            if (!n)
                continue;
            std::string name = n, upper = n, lower = n;
            for (char &c : upper)
                c = (char)toupper((unsigned char)c);
            for (char &c : lower)
                c = (char)tolower((unsigned char)c);
            for (const std::string &same : { name, upper, lower })
                EXPECT_EQ(commandKindNamed(same.c_str()), &kCommandKinds[k]) << same;
            std::string otherSecond = name;
            otherSecond[1] = otherSecond[1] == 'q' ? 'r' : 'q';
            for (const std::string &near : { name + "s", name.substr(0, name.size() - 1), otherSecond, "x" + name })
                EXPECT_EQ(commandKindNamed(near.c_str()), byScan(near)) << near;
        }
    }
}

// Every kind the listing reads, walked through the table: whatever state a
// field is in, replaying the lines read from it changes no byte anywhere.
TEST_F(QueryListing, ReplayingWhatWasReadLeavesTheSameBytesKindByKind)
{
    std::mt19937 random(15);
    auto byte = [&] { return (uint8_t)(random() & 0xFF); };
    for (size_t k = 0; k < kCommandKindCount; k++) {
        const CommandKindRow &row = kCommandKinds[k];
        if (row.kind == CK_PASSWORD || row.kind == CK_PASSED)
            continue;
        SCOPED_TRACE(row.names[0] ? row.names[0] : "selection kind " + std::to_string(row.kind));
        // The lines of this kind's selections, and the commands that set
        // each of them to a word of its own.
        std::vector<std::string> prefixes;
        std::vector<std::vector<std::vector<std::string>>> settings;
        if (row.kind == CK_DISKETTE) {
            ASSERT_GE(qd_.diskette.fdd, 0);
            prefixes.push_back("/dsk ");
            settings.emplace_back();
            for (const Word &w : qd_.selections[(size_t)qd_.diskette.fdd].words)
                settings.back().push_back({ "/dsk", w.text });
        }
        for (const Selection &s : qd_.selections) {
            if (s.row != &row)
                continue;
            prefixes.push_back("/" + std::string(s.name) + " ");
            settings.emplace_back();
            for (int n = 0; n < 8; n++) {
                std::vector<std::string> command = { "/" + std::string(s.name) };
                if (row.kind == CK_ALARM)
                    command.push_back(textOf("%02u", (unsigned)(random() % (row.alarm.most + 1u))));
                else if (row.kind == CK_BOOT)
                    for (int d = 0; d <= n; d++)
                        command.push_back(s.words[random() % s.words.size()].text);
                else
                    command.push_back(s.words[(size_t)n % s.words.size()].text);
                settings.back().push_back(command);
            }
        }
        ASSERT_FALSE(prefixes.empty()) << "no selection of this kind in the fixture";
        int replayed = 0;
        for (int round = 0; round < 40; round++) {
            State s;
            for (uint8_t &b : s.image)
                b = byte();
            for (uint8_t &b : s.boot)
                b = byte();
            s.eeprom.resize(4);
            for (uint8_t &b : s.eeprom)
                b = byte();
            // Most rounds set each field to a word first; the rest read
            // whatever the bytes give.
            if (round % 4 != 0) {
                std::vector<std::string> lines;
                for (const auto &choices : settings) {
                    std::string line;
                    for (const std::string &t : choices[random() % choices.size()])
                        line += (line.empty() ? "" : " ") + t;
                    lines.push_back(line);
                }
                replay(lines, s);
            }
            std::vector<std::string> read;
            for (const std::string &line : texts(list(s).lines))
                for (const std::string &prefix : prefixes)
                    if (line.rfind(prefix, 0) == 0)
                        read.push_back(line);
            State again = s;
            replay(read, again);
            ASSERT_EQ(0, memcmp(again.image, s.image, sizeof s.image)) << read.size() << " lines, round " << round;
            ASSERT_EQ(0, memcmp(again.boot, s.boot, sizeof s.boot)) << "round " << round;
            ASSERT_EQ(again.eeprom, s.eeprom) << "round " << round;
            replayed += (int)read.size();
        }
        EXPECT_GT(replayed, 0);
    }
}

// A word given twice counts once, at its first place, with its last value,
// however many words the block holds.
TEST(QueryWords, AWordGivenTwiceTakesItsLastValueInSmallAndLargeBlocks)
{
    for (int fillers : { 2, 40 }) {
        ScratchFolder here(testName() + std::to_string(fillers));
        std::string text = "selection=sMany\nlocation=cmos\nmask=0x03\nbyte=0x40\ndup=0x01\n";
        for (int i = 0; i < fillers; i++)
            text += "w" + std::to_string(i) + "=0x00\n";
        text += "one=0x01\ndup=0x02\nselection=errormessage\n";
        writeDef("QW", text);
        Definition def;
        RunResult r = captureRun([&] { endOnRefusal(read_def_file(def, "QW", false)); });
        ASSERT_EQ(r.code, -1) << r.out;
        std::vector<std::string> complaints;
        SelectionSet qd = describeSelections(def, complaints);
        const struct {
            uint8_t field;
            const char *line;
        } cases[] = { { 0x00, "/sMany w0" }, { 0x01, "/sMany one" }, { 0x02, "/sMany dup" } };
        for (const auto &c : cases) {
            State s;
            s.image[0x40] = c.field;
            CmosBuffers b = s.buffers();
            Listing l = makeListing(qd, readSelections(qd, b), b);
            EXPECT_EQ(texts(l.lines), std::vector<std::string>{ c.line }) << fillers << " fillers";
        }
    }
}

#ifndef _WIN32
// A control file refuses a Ctrl-Z before its end, so an item text holding
// one is no word and a selection named with one is not read. (A Windows build reads a definition file in text mode,
// which ends it at the Ctrl-Z: there such a text never exists.)
TEST(QueryWords, ATextWithACtrlZIsNoWord)
{
    ScratchFolder here(testName());
    writeDef("QZ", "selection=sEof\nlocation=cmos\nmask=0x01\nbyte=0x49\nend\x1A" "of=0x00\nplain=0x00\n"
                   "selection=sE\x1A" "of\nlocation=cmos\nmask=0x01\nbyte=0x4A\nplain=0x00\n"
                   "selection=errormessage\n");
    Definition def;
    RunResult r = captureRun([&] { read_def_file(def, "QZ", false); });
    ASSERT_EQ(r.code, -1) << r.out;
    std::vector<std::string> complaints;
    SelectionSet qd = describeSelections(def, complaints);
    State s;
    CmosBuffers b = s.buffers();
    EXPECT_EQ(texts(makeListing(qd, readSelections(qd, b), b).lines), std::vector<std::string>{ "/sEof plain" });
    // Nor can a name hold one: its line could not be read back.
    EXPECT_EQ(complaints, std::vector<std::string>{ "sE\x1A" "of: not read: its name cannot stand in a control file" });
}
#endif

// The alarm reads no mask, a boot sequence no ModValue, an EEPROM
// selection's companion only when it can: an evaluation of their lines
// would refuse a number it cannot read, so they are not read either, and
// the listing replays.
TEST(QueryAlarm, ANumberTheEvaluationCannotReadIsNotRead)
{
    ScratchFolder here(testName());
    writeDef("QA", "selection=alarmtimeminute\nlocation=cmos\nmask=0x" + std::string(40, 'F') +
                       "\nbyte=0x50\nselection=PrimaryBootSequence\nlocation=cmos\nModValue=0x" + std::string(40, '0') +
                       "1\nbyte=0x00\ncd=0x02\nselection=eeLan\nlocation=eeprom\nmask=0x01\nbyte=0x02\ncbyte=0x" +
                       std::string(40, '0') + "46\non=0x01\nselection=errormessage\n");
    Definition def;
    RunResult r = captureRun([&] { read_def_file(def, "QA", false); });
    ASSERT_EQ(r.code, -1) << r.out;
    std::vector<std::string> complaints;
    SelectionSet qd = describeSelections(def, complaints);
    EXPECT_TRUE(qd.selections.empty());
    EXPECT_EQ(complaints, (std::vector<std::string>{ "alarmtimeminute: not read: it lacks its location, mask or byte",
                                                     "PrimaryBootSequence: not read: it lacks its byte, ModValue or location",
                                                     "eeLan: not read: its companion cannot be read" }));
}

// Device words long enough that one boot-sequence line would outgrow what a
// control-file line read takes: the listing goes on over lines that tarvex's
// own reader reads back into the same order.
TEST(QueryWrapping, LongLinesGoOnOverLinesAControlFileReadTakesWhole)
{
    ScratchFolder here(testName());
    const std::string a(73, 'a'), b(72, 'b'), w(32, 'w');
    writeDef("QL", "selection=PrimaryBootSequence\nlocation=cmos\nModValue=0x01\nbyte=0x00\n" + a + "=0x01\n" + b +
                       "=0x02\n" + w + "=0x03\ncd=0x04\nselection=errormessage\n");
    Definition def;
    RunResult r = captureRun([&] { endOnRefusal(read_def_file(def, "QL", false)); });
    ASSERT_EQ(r.code, -1) << r.out;
    std::vector<std::string> complaints;
    SelectionSet qd = describeSelections(def, complaints);
    const struct {
        const char *what;
        uint8_t entries[8];
        size_t lines;
    } cases[] = {
        { "eight of the longest words", { 2, 2, 2, 2, 2, 2, 2, 2 }, 3 },
        // Greedy filling would leave "cd" alone on a line too short to read.
        { "a short word left over", { 1, 1, 1, 1, 1, 1, 3, 4 }, 3 },
        { "short enough for one line", { 4, 3, 4, 4, 4, 4, 4, 4 }, 1 },
    };
    for (const auto &c : cases) {
        State s;
        memcpy(s.boot, c.entries, 8);
        CmosBuffers buf = s.buffers();
        Listing l = makeListing(qd, readSelections(qd, buf), buf);
        EXPECT_EQ(l.lines.size(), c.lines) << c.what;
        std::string text;
        for (const std::string &line : texts(l.lines)) {
            EXPECT_GE(line.size() + 1, 4u) << c.what << ": " << line;
            EXPECT_LE(line.size() + 1, kControlLineMax) << c.what << ": " << line;
            text += line + "\n";
        }
        writeText("listing.txt", text);
        Tokens tokens;
        State other;
        CmosBuffers ob = other.buffers();
        int result = -1;
        RunResult rr = captureRun([&] {
            endOnRefusal(readControlFile(tokens, "listing.txt", false));
            result = evaluateAsARun(def, parseCommands(tokens), ob);
        });
        ASSERT_EQ(result, 0) << c.what << rr.out;
        EXPECT_EQ(memcmp(other.boot, c.entries, 8), 0) << c.what;
    }
}

// A check's one rule for "what would change": random commands on random
// states, the change set's judgement against what the drift shows.
TEST_F(QueryListing, TheDriftIsEmptyExactlyWhenTheChangeSetChangesNothing)
{
    std::mt19937 random(25);
    std::vector<std::vector<std::string>> commands;
    for (const Selection &s : qd_.selections)
        for (const Word &w : s.words)
            if (s.row->kind != CK_BOOT && s.row->kind != CK_ALARM)
                commands.push_back({ "/" + s.name, w.text });
    commands.push_back({ "/PrimaryBootSequence", "cd", "disk" });
    commands.push_back({ "/alarmtimehour", "19" });
    commands.push_back({ "/dsk", "720K" });
    int changed = 0, unchanged = 0;
    for (int round = 0; round < 300; round++) {
        State now = s_;
        now.eeprom.assign(4, 0x00);
        if (round % 3 == 0) {
            for (uint8_t &b : now.image)
                b = (uint8_t)random();
            for (uint8_t &b : now.eeprom)
                b = (uint8_t)random();
        }
        std::vector<std::string> tokens;
        for (int n = (int)(random() % 3); n >= 0; n--)
            for (const std::string &t : commands[random() % commands.size()])
                tokens.push_back(t);
        State wanted = now;
        CmosBuffers b = wanted.buffers(), before = now.buffers();
        Evaluation ev = evaluateSelections(def_, commandsOf(tokens), b, "T", kNothingIsChanged);
        ASSERT_FALSE(ev.refusal) << ev.refusal.about;
        bool changes = ev.changes.changesAnything();
        EXPECT_EQ(compareStates(qd_, before, b).empty(), !changes) << ::testing::PrintToString(tokens);
        EXPECT_EQ(driftOf(qd_, ev.changes, before, b).empty(), !changes) << ::testing::PrintToString(tokens);
        (changes ? changed : unchanged)++;
    }
    EXPECT_GT(changed, 0);
    EXPECT_GT(unchanged, 0);
}
