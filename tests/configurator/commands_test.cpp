// The command list: how tokens group into commands, the lines they stood
// on, and how each is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_kinds.h"
#include "commands.h"
#include "machine_run.h"
#include "tv_support.h"

namespace {

Tokens tokensOf(const std::vector<std::string> &texts)
{
    Tokens t;
    for (const std::string &text : texts) {
        t.texts.push_back(text);
        t.lines.push_back(0);
    }
    return t;
}

// Each command as "typed|argument|argument...".
std::vector<std::string> grouping(const CommandList &list)
{
    std::vector<std::string> out;
    for (const Command &c : list) {
        std::string g = c.typed;
        for (const std::string &a : c.arguments)
            g += "|" + a;
        out.push_back(g);
    }
    return out;
}

} // namespace

TEST(CommandList, EachCommandTakesTheTokensItsKindSays)
{
    const struct {
        std::vector<std::string> tokens;
        std::vector<std::string> commands;
    } cases[] = {
        { { "/cmosX", "on", "/cmosY", "off" }, { "/cmosX|on", "/cmosY|off" } },
        // A boot sequence takes up to eight devices, up to the next '/'.
        { { "/PrimaryBootSequence", "a", "b", "/cmosX", "on" }, { "/PrimaryBootSequence|a|b", "/cmosX|on" } },
        { { "/mfgbootsequence", "1", "2", "3", "4", "5", "6", "7", "8", "9", "/x" },
          { "/mfgbootsequence|1|2|3|4|5|6|7|8", "9|/x" } },
        { { "/PrimaryBootSequence" }, { "/PrimaryBootSequence" } },
        // Any other token takes itself and the next, whatever that is.
        { { "stray", "/PrimaryBootSequence", "a", "b" }, { "stray|/PrimaryBootSequence", "a|b" } },
        { { "-PrimaryBootSequence", "a", "b" }, { "-PrimaryBootSequence|a", "b" } },
        { { "/cmosX", "/cmosY", "on" }, { "/cmosX|/cmosY", "on" } },
        { { "/file", "D.DAT", "/PAP", "2D", "/cmosX" }, { "/file|D.DAT", "/PAP|2D", "/cmosX" } },
        { { "/cmosX", "", "/cmosY", "on" }, { "/cmosX|", "/cmosY|on" } },
        { {}, {} },
    };
    for (const auto &c : cases)
        EXPECT_EQ(grouping(parseCommands(tokensOf(c.tokens))), c.commands) << ::testing::PrintToString(c.tokens);

    // The row is the name's, whatever the first character; a '/' makes it
    // a command, and only commands other than the run's own pairs count.
    CommandList list = parseCommands(tokensOf({ "/DSK", "1.44M", "xfile", "a", "/newpap", "2D", "/pap", "1E" }));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].row, &commandKind(CK_DISKETTE));
    EXPECT_EQ(list[1].row, &dataFileRow());
    EXPECT_FALSE(list[1].slashed());
    EXPECT_EQ(list[2].row->kind, CK_PASSWORD);
    EXPECT_EQ(list[3].row, commandKindNamed("pap"));
    EXPECT_EQ(list[3].at, 6);
    const struct {
        std::vector<std::string> tokens;
        bool command;
    } counted[] = {
        { { "/file", "D.DAT", "/PAP", "2D" }, false },
        { { "/FILE", "D.DAT", "/cmosX", "on" }, true },
        { { "xfile", "D.DAT" }, true },
        { { "/PAP" }, false },
        { {}, false },
    };
    for (const auto &c : counted)
        EXPECT_EQ(hasCommand(parseCommands(tokensOf(c.tokens))), c.command) << ::testing::PrintToString(c.tokens);
}

TEST(CommandList, APasswordIsMaskedWhereverACommandIsShown)
{
    CommandList list = parseCommands(tokensOf({ "stray", "newpap", "2D142106", "/cmosX", "/PAP3A4B", "x" }));
    std::vector<std::string> shown;
    for (const Command &c : list)
        shown.push_back(c.shown());
    EXPECT_EQ(shown, (std::vector<std::string>{ "stray", "********", "/PAP********" }));
}

TEST(CommandList, EachCommandKnowsItsControlFileLine)
{
    ScratchFolder here(testName());
    // Line 2 is too short to be read; line 4 runs on over two reads.
    writeText("CONFIG.TXT", "/cmosX on\nab\n/PrimaryBootSequence a\nb /cmosY w" + std::string(250, ' ') +
                                "/cmosZ\r\noff\n");
    Tokens t;
    RunResult r = captureRun([&] { endOnRefusal(readControlFile(t, "CONFIG.TXT", false)); });
    ASSERT_EQ(r.code, -1) << r.out;
    CommandList list = parseCommands(t);
    std::vector<std::string> where;
    for (const Command &c : list)
        where.push_back(c.typed + "@" + std::to_string(c.line));
    EXPECT_EQ(where, (std::vector<std::string>{ "/cmosX@1", "/PrimaryBootSequence@3", "/cmosY@4", "/cmosZ@4" }));
    EXPECT_EQ(list[1].arguments, (std::vector<std::string>{ "a", "b" }));
    EXPECT_EQ(list[3].arguments, (std::vector<std::string>{ "off" }));
}
