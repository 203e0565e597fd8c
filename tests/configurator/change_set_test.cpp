// The change set of an evaluation: per command what it wrote and how its
// selection reads before and after, a password only as set, and whether
// the whole set changes anything.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "evaluate.h"
#include "machine_run.h"
#include "tv_support.h"

namespace {

const char kDef[] = "selection=cmosX\nlocation=cmos\nmask=0x0C\nbyte=0x40\noff=0x00\nfour=0x04\neight=0x08\n"
                    "selection=cmosfddtype\nlocation=cmos\nmask=0xF0\nbyte=0x10\nnone=0x00\n1.44M=0x40\n"
                    "selection=cmosEquipment\nlocation=cmos\nmask=0x01\nbyte=0x14\nnone=0x00\n1.44M=0x01\n"
                    "selection=PrimaryBootSequence\nlocation=cmos\nModValue=0x01\nbyte=0x08\n"
                    "fdd=0x01\ncd=0x02\nhdd=0x03\n"
                    "selection=cmosUserPassword\nlocation=cmos\nmask=0xFF\nbyte=0xE8\nselection=newpop\n"
                    "selection=cmosOnPassword\nlocation=cmos\nmask=0x01\nbyte=0xE9\nset=0x01\n"
                    "selection=errormessage\nNot defined in =0x29\nno such selection=0x2D\n";

struct State {
    uint8_t image[256] = {};
    uint8_t boot[32] = {};
    CmosBuffers buffers() { return { image, sizeof image, boot, sizeof boot, NULL, 0 }; }
};

class Changes : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_.reset(new ScratchFolder(testName()));
        writeDef("CS", kDef);
        ASSERT_FALSE(read_def_file(def_, "CS", false));
        s_.image[0x40] = 0x08;
        for (int i = 0; i < 32; i++)
            s_.boot[i] = (uint8_t)(0xB0 + i);
    }
    Evaluation evaluate(const std::vector<std::string> &tokens, State &s, ReadBack readBack = ReadBack::Words)
    {
        Tokens t;
        for (const std::string &text : tokens) {
            t.texts.push_back(text);
            t.lines.push_back(7);
        }
        CmosBuffers b = s.buffers();
        return evaluateSelections(def_, parseCommands(t), b, "T", kNothingIsChanged, readBack);
    }

    std::unique_ptr<ScratchFolder> folder_;
    Definition def_;
    State s_;
};

std::string joined(const std::vector<std::string> &words)
{
    std::string s;
    for (const std::string &w : words)
        s += (s.empty() ? "" : " ") + w;
    return s;
}

// A change in one line: command [selections] given words; each write as
// block offset bits before->after (a secret byte: its offset only); the
// words before -> after, or "not read"; "password"; "changes".
std::string summary(const Change &c)
{
    std::string s = c.command + " [" + joined(c.selections) + "] given " + joined(c.given) + ":";
    char t[64];
    for (const ByteWrite &w : c.writes) {
        if (w.secret)
            snprintf(t, sizeof t, " %s 0x%02x secret", blockName(w.block), (unsigned)w.offset);
        else
            snprintf(t, sizeof t, " %s 0x%02x bits %02x %02x->%02x", blockName(w.block), (unsigned)w.offset,
                     w.bits, w.before, w.after);
        s += t;
    }
    s += c.readable ? "; " + joined(c.before) + " -> " + joined(c.after) : "; not read";
    if (c.password)
        s += "; password";
    if (c.changes)
        s += "; changes";
    return s + "; line " + std::to_string(c.line);
}

} // namespace

TEST_F(Changes, EachCommandRecordsWhatItWroteAndHowItsSelectionReads)
{
    const struct {
        std::vector<std::string> tokens;
        std::string change;
    } cases[] = {
        { { "/CMOSX", "four" }, "CMOSX [cmosX] given four: cmos 0x40 bits 0c 08->04; eight -> four; changes; line 7" },
        { { "/cmosX", "eight" }, "cmosX [cmosX] given eight: cmos 0x40 bits 0c 08->08; eight -> eight; line 7" },
        { { "/dsk", "1.44M" },
          "dsk [cmosfddtype cmosEquipment] given 1.44M: cmos 0x10 bits f0 00->40 cmos 0x14 bits 01 00->01; "
          "none -> 1.44M; changes; line 7" },
        { { "/PrimaryBootSequence", "hdd", "cd" },
          "PrimaryBootSequence [PrimaryBootSequence] given hdd cd: boot 0x08 bits ff b8->03 boot 0x09 bits ff b9->02"
          " boot 0x0a bits ff ba->ba boot 0x0b bits ff bb->bb boot 0x0c bits ff bc->bc boot 0x0d bits ff bd->bd"
          " boot 0x0e bits ff be->be boot 0x0f bits ff bf->bf;  -> hdd cd; changes; line 7" },
        // A password: that it is set, nothing of its codes.
        { { "/newpop", "2D1E" }, "newpop [cmosUserPassword] given :; not read; password; changes; line 7" },
        // On the password bytes: written, its values never to be shown, and
        // never read back.
        { { "/cmosOnPassword", "set" }, "cmosOnPassword [cmosOnPassword] given set: cmos 0xe9 secret; not read; changes; line 7" },
    };
    for (const auto &c : cases) {
        State s = s_;
        Evaluation ev = evaluate(c.tokens, s);
        ASSERT_FALSE(ev.refusal) << ev.refusal.about;
        ASSERT_EQ(ev.changes.changes.size(), 1u) << c.tokens[0];
        EXPECT_EQ(summary(ev.changes.changes[0]), c.change);
    }
    // Without the words asked for, the same bytes and no reading.
    for (const auto &c : cases) {
        State words = s_, bytes = s_;
        Evaluation full = evaluate(c.tokens, words), plain = evaluate(c.tokens, bytes, ReadBack::Bytes);
        ASSERT_EQ(plain.changes.changes.size(), 1u);
        const Change &p = plain.changes.changes[0], &f = full.changes.changes[0];
        EXPECT_FALSE(p.readable);
        EXPECT_TRUE(p.before.empty() && p.after.empty());
        EXPECT_EQ(summary(p).substr(0, summary(p).find(';')), summary(f).substr(0, summary(f).find(';')));
        EXPECT_EQ(p.changes, f.changes);
    }
    // Commands the evaluation passes over make no change; one that is
    // refused stops the set where it stands.
    State s = s_;
    Evaluation ev = evaluate({ "/file", "D.DAT", "/cmosX", "four", "stray", "x", "/cmosNone", "on", "/cmosX", "off" }, s);
    EXPECT_EQ(ev.refusal.message, MSG_CHECK_NAME);
    ASSERT_EQ(ev.changes.changes.size(), 1u);
    EXPECT_EQ(ev.changes.changes[0].command, "cmosX");
    EXPECT_EQ(ev.complaints.size(), 1u);
}

TEST_F(Changes, TheSetChangesSomethingWhereABytesEndDiffersFromItsStart)
{
    State stored = s_;
    memcpy(stored.image + 0xE8, "\x2D\x1E\0\0\0\0\0", 7);
    const struct {
        std::vector<std::string> tokens;
        bool changes;
    } cases[] = {
        { {}, false },
        { { "/cmosX", "eight" }, false },
        { { "/cmosX", "four" }, true },
        // Each command changes a byte, the second back to where it began.
        { { "/cmosX", "four", "/cmosX", "eight" }, false },
        { { "/cmosX", "four", "/cmosX", "off", "/cmosX", "eight" }, false },
        { { "/PrimaryBootSequence", "hdd", "/PrimaryBootSequence", "hdd" }, true },
        { { "/newpop", "2D1E" }, false },
        { { "/newpop", "2D1F" }, true },
    };
    for (const auto &c : cases) {
        State s = stored;
        Evaluation ev = evaluate(c.tokens, s);
        ASSERT_FALSE(ev.refusal) << ev.refusal.about;
        EXPECT_EQ(ev.changes.changesAnything(), c.changes) << ::testing::PrintToString(c.tokens);
        EXPECT_EQ(memcmp(s.image, stored.image, sizeof s.image) != 0 || memcmp(s.boot, stored.boot, sizeof s.boot) != 0,
                  c.changes)
            << ::testing::PrintToString(c.tokens);
    }
}
