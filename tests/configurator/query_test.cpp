// tarvex-query's reading on buffers built to order: which word a field
// gives, what is never listed, the diskette pair, boot sequences, the
// password commands a check passes over, and drift.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "evaluate.h"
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

class QueryListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_.reset(new ScratchFolder(testName()));
        writeDef("QT", kDef);
        RunResult r = captureRun([&] { read_def_file(def_, "QT", false); });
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
    Listing list(State &s)
    {
        CmosBuffers b = s.buffers();
        return makeListing(qd_, readSelections(qd_, b), b);
    }
    // The listing's lines as a control file, evaluated on `target`.
    void replay(const Listing &l, State &target)
    {
        std::vector<std::string> tokens;
        for (const std::string &line : l.lines) {
            size_t at = 0;
            while (at < line.size()) {
                size_t end = line.find(' ', at);
                if (end == std::string::npos)
                    end = line.size();
                tokens.push_back(line.substr(at, end - at));
                at = end + 1;
            }
        }
        std::vector<const char *> refs;
        for (const auto &t : tokens)
            refs.push_back(t.c_str());
        CmosBuffers b = target.buffers();
        int result = -1;
        RunResult r = captureRun([&] { result = evaluateSelections(def_, (int)refs.size(), refs.data(), b, "T"); });
        ASSERT_EQ(result, 0) << r.out;
        ASSERT_EQ(r.out, "");
    }

    std::unique_ptr<ScratchFolder> folder_;
    Definition def_;
    QueryDefinition qd_;
    std::vector<std::string> complaints_;
    State s_;
};

} // namespace

TEST_F(QueryListing, EachSelectionGivesTheFirstWordWhoseWriteKeepsItsBits)
{
    Listing l = list(s_);
    EXPECT_EQ(l.lines, (std::vector<std::string>{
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
                                                      "sNowhere: not read: its location is neither cmos nor eeprom" }));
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
        for (const std::string &listed : l.lines)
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
    Listing l = list(s);
    EXPECT_NE(std::find(l.lines.begin(), l.lines.end(), "/cmosfddtype 1.44M"), l.lines.end());
    EXPECT_NE(std::find(l.lines.begin(), l.lines.end(), "/cmosEquipment none"), l.lines.end());
    for (const std::string &line : l.lines)
        EXPECT_NE(line.rfind("/dsk", 0), 0u);
}

TEST_F(QueryListing, EepromSelectionsOnlyWithAnEepromBlockAndAMatchingCompanion)
{
    State s = s_;
    for (const std::string &line : list(s).lines)
        EXPECT_EQ(line.find("eeLan"), std::string::npos);
    s.eeprom.assign(4, 0x00);
    s.eeprom[2] = 0x01;
    s.image[0x46] = 0x01;
    Listing l = list(s);
    EXPECT_NE(std::find(l.lines.begin(), l.lines.end(), "/eeLan on"), l.lines.end());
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
    EXPECT_EQ(cloned.lines, golden.lines);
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
        std::vector<const char *> kept =
            withoutPasswordCommands(def_.items, (int)c.tokens.size(), c.tokens.data(), passed);
        std::vector<std::string> got(kept.begin(), kept.end()), want(c.kept.begin(), c.kept.end());
        EXPECT_EQ(got, want) << c.tokens[0];
        EXPECT_EQ(passed, c.passedOver) << c.tokens[0];
    }
}
