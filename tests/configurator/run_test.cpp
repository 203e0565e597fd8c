// Whole runs in-process: start-up options, control files, the two kesta
// runs (the stand-in) around the edit, both passes and the exit codes.
#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <memory>

#include "cmos_data_file.h"
#include "evaluate.h"
#include "run.h"
#include "run_fixture.h"
#include "tv_support.h"
#include "kesta_codes.h"
#include "machine_lock_holder.h"

// Drives complete runs through runTarvexHere and checks what they leave behind: the exit code, the
// printed text, the recorded kesta command lines and the bytes of the data files. A test puts its
// inputs in the scratch folder first, and changes the fake BIOS, the kesta plan or the definition
// file when it wants a run to end differently. kesta_calls.txt and kesta_seen.dat outlast a run
// within one test, so loops that count calls or read the image remove them before the next run.
// Expected texts stand here as constants and small builders, many compared whole, so a changed
// wording in the program has to be changed here too.
static const char kBanner[] = "Tarvex BIOS setup configurator  Version 1.0  (C) 2026 Vornel tools team\n";
// Compared character for character after the banner, blank lines and trailing blanks included: the
// blank after 2D142106 in the third example is part of the expected text.
static const char kUsage[] =
    "\nUsage:\n"
    "\nTarvex7Q [filename.ext] [/cmosTokenName] [cmosTokenNameSettings] [/PAP scancodes]\n"
    "  where:  filename.ext  : Optional text file name containing one or more commands\n"
    "\n\n"
    "\nExample1: Tarvex7Q cmosDiskettelessMode enable\n"
    "   sets the Bios Setup option Disketteless Mode to enabled\n"
    "\nExample2: Tarvex7Q CONFIG1.DAT\n"
    "   process the config edit commands in the file CONFIG1.DAT\n"
    "\nExample3: Tarvex7Q /newpap 2D142106 \n"
    "   adds the admin password WEN3\n"
    "\nExample4: Tarvex7Q CONFIG1.DAT /PAP 2D1E2106 \n"
    "   process the config edit commands in the file CONFIG1.DAT with admin password WEN3\n";
// The leading newline belongs to the message. The tables below also use this text as their mark
// for a run that succeeded.
static const char kDone[] = "\nTarvex7Q - completed successfully\n";

namespace {

// Adds the default plan to the shared fixture: capture and update both end with 0, and the capture
// delivers captured.bin. A test that wants a kesta failure calls planStandInKesta again with other
// codes, which replaces this plan for the runs after it.
class Run : public TarvexRunTest {
protected:
    void SetUp() override
    {
        TarvexRunTest::SetUp();
        planStandInKesta(0, 0, "captured.bin");
    }
};

std::string refusedPassword(const std::string &command)
{
    return "The password of " + command +
           " is refused: it must be pairs of hexadecimal digits, one pair per scan code, none of them 00 or FF; "
           "nothing is changed.\n";
}

// One to 12 codes of two digits means 2 to 24 digits, always an even number. The table of bad
// arguments tries both sides: "2D1" is odd, and 26 digits are 13 codes.
const std::string kRefusedPap =
    "The /PAP value is refused: it must be the administrator password as 1 to 12 scan codes, each two hexadecimal "
    "digits, or @FILE naming a file whose first line holds them; nothing is changed.\n";
// Blanks and commas are ruled out in the name for the same reason as in a password typed directly:
// kesta's argument text is split at them, so "@pap.txt,/Update" would hand kesta a second switch.
const std::string kPapFileName = "/PAP @FILE needs a file name without blanks or commas; nothing is changed.\n";

// Expected text for a password file whose first line is there but is not a password. It names the
// file and says nothing of what the line held, so a mistyped password does not reach the output;
// the callers compare the whole output, which would reveal an addition.
std::string kMalformedFile(const std::string &name)
{
    return "The /PAP password file " + name +
           " does not hold a password on its first line: 1 to 12 scan codes, each two hexadecimal digits; nothing "
           "is changed.\n";
}

// Builds a control file of exactly the given number of tokens, two to a line. An even count gives
// complete pairs; an odd one ends with a selection that has no setting. So 500 gives 250 full
// lines, and 501 gives the same 250 and then a lone /cmosNumLockAtBoot. Zero gives an empty text.
std::string controlFile(int tokens)
{
    std::string text;
    // i is the index of the line's first token, so i + 1 < tokens asks whether there is still room
    // for its setting. With 501 tokens the last round has i = 500, and 501 < 501 fails, which
    // leaves the name alone.
    for (int i = 0; i < tokens; i += 2)
        text += i + 1 < tokens ? "/cmosNumLockAtBoot on\n" : "/cmosNumLockAtBoot\n";
    return text;
}

} // namespace

TEST_F(Run, UsageAndHelp)
{
    // An empty command line and /? must print the same text, and both end with 1 although nothing
    // went wrong: code 0 is kept for a run that did its work.
    const struct { std::vector<std::string> args; std::string out; } cases[] = {
        { {}, std::string(kBanner) + kUsage },
        { { "/?" }, std::string(kBanner) + kUsage },
    };
    for (const auto &c : cases) {
        RunResult r = runTarvexHere(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, c.out);
    }
    for (const char *h : { "/h", "/H" }) {
        RunResult r = runTarvexHere({ h });
        EXPECT_EQ(r.code, 1);
        // rfind with start position 0 can match only at the very beginning, so this is a prefix
        // test: the list must follow the banner at once. The rest of the list depends on the
        // definition file and is sampled by the next check.
        EXPECT_EQ(r.out.rfind(std::string(kBanner) + "The Selections are:\n\ncmosDiskettelessMode\n     enable\n", 0), 0u)
            << r.out;
        EXPECT_TRUE(contains(r.out, "\nPrimaryBootSequence\n     diskette\n     cdrom\n"));
    }
    // The call record is not cleared between the four runs above, so one look at the end covers
    // them all.
    EXPECT_TRUE(standInCalls().empty());
}

TEST_F(Run, WithoutTheDriverEveryRunEndsWith9)
{
    // Stays set for the whole test. The driver is needed before the arguments are acted on: even
    // an empty command line and /? give just the banner and 9, where the test above gets the usage
    // text and 1.
    bios_->openFails = true;
    // The first element spells out its type because the loop deduces the element type from it; the
    // bare braces after it give nothing to deduce and are converted to that type.
    for (const auto &args : { std::vector<std::string>{}, { "/?" }, { "/cmosNumLockAtBoot", "on" } }) {
        RunResult r = runTarvexHere(args);
        EXPECT_EQ(r.code, 9);
        EXPECT_EQ(r.out, kBanner);
    }
    // The plain runs end without a word about the cause. The diagnostics switch is what makes the
    // run print it, with the code as eight digits.
    RunResult r = runTarvexHere({ "/verbose" });
    EXPECT_EQ(r.code, 9);
    EXPECT_TRUE(contains(r.out, "Unable to get BIOS driver handle \nErrorCode ==> 00000002 \n")) << r.out;
}

TEST_F(Run, CaptureEditUpdate)
{
    // /PAP stands between two commands on purpose. It has to be lifted out with its value without
    // breaking the list around it: the boot sequence after it must still get both its devices.
    RunResult r = runTarvexHere({ "/cmosDiskettelessMode", "enable", "/PAP", "2D1E2106", "/PrimaryBootSequence",
                                  "cdrom", "harddisk" });
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, std::string(kBanner) + kDone);
    std::vector<std::string> calls = standInCalls();
    ASSERT_EQ(calls.size(), 2u);
    // The password goes to both kesta runs, at the end and under the lower-case switch. The
    // capture comes first because the edit works on the image it delivers; the update then sends
    // the same vornel7Q.dat back.
    EXPECT_EQ(calls[0], "kesta7Q.exe|vornel7Q.dat|/Capture|/Quiet|/pap|2D1E2106");
    EXPECT_EQ(calls[1], "kesta7Q.exe|vornel7Q.dat|/Update|/Noreboot|/Quiet|/pap|2D1E2106");
    Bytes seen = readBytes("kesta_seen.dat");
    Bytes want = makeDataFile(DataFileShape());
    // Disketteless mode is a single bit here, so it is set with OR and the other bits of the byte
    // keep what the base record had.
    want[0x82] |= 0x04;
    // The two devices of the primary sequence take one byte each, in the order given: cdrom as
    // 0x02, then harddisk as 0x03.
    want[cmosfile::kBootSeqOffset + 0] = 0x02;
    want[cmosfile::kBootSeqOffset + 1] = 0x03;
    // The check word covers the 24 bytes 0x80 to 0x97 and is stored high byte first: 0x1234 would
    // put 0x12 at 0x98 and 0x34 at 0x99. It has to be computed after the edits above, since 0x82
    // lies inside the covered range.
    uint16_t crc = crc16CcittFalse(&want[0x80], 24);
    want[0x98] = (uint8_t)(crc >> 8);
    want[0x99] = (uint8_t)crc;
    EXPECT_EQ(seen, want);
}

TEST_F(Run, ControlFileRunsTakeThePasswordFromTheCommandLineOnly)
{
    // Packs several input forms into one file: a password pair the run has to pass over, a line
    // ended by CR-LF and one by LF, and a comma in place of the blank between selection and
    // setting.
    writeText("CONFIG1.DAT", "/PAP 1111 /cmosNumLockAtBoot on\r\n/cmosQuickBoot,enable\n");
    RunResult r = runTarvexHere({ "CONFIG1.DAT", "/PAP", "2D1E2106", "-verbose" });
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<std::string> calls = standInCalls();
    ASSERT_EQ(calls.size(), 2u);
    // The control file's 1111 appears nowhere and the command line's value is used. The switch was
    // written "-verbose", and reaches kesta as "/v" ahead of the action.
    EXPECT_EQ(calls[0], "kesta7Q.exe|vornel7Q.dat|/v|/Capture|/Quiet|/pap|2D1E2106");
    EXPECT_EQ(calls[1], "kesta7Q.exe|vornel7Q.dat|/v|/Update|/Noreboot|/Quiet|/pap|2D1E2106");
    EXPECT_TRUE(contains(r.out, "controlfile is CONFIG1.DAT\n"));
    // Number lock alone leaves 0x01 in this byte, as the encoding cases below show. The 0x03
    // therefore proves that the quick boot line, the one with the comma, was applied as well.
    EXPECT_EQ(readBytes("kesta_seen.dat")[0x83], 0x03);
}

TEST_F(Run, ControlFileLimits)
{
    // Each limit is met from its far side, and the token limit from both: 500 tokens run, 501 do
    // not. The calls column separates a refusal before the capture (0) from a complete run (2).
    const struct { const char *what; std::string text; int code; std::string tail; size_t calls; } cases[] = {
        { "500 tokens", controlFile(500), 0, kDone, 2 },
        { "501 tokens", controlFile(501), 1, "Control file is too large.", 0 },
        // "on" with its line end is 3 characters: skipped, so the setting
        // of the first selection is the next selection token; refused
        // before the capture, naming the word and its line.
        { "3-character line", "/cmosNumLockAtBoot\non\n/cmosQuickBoot enable\n", 1,
          "\nThat setting is not one of the selection's settings.\n"
          "  (word /cmosQuickBoot for /cmosNumLockAtBoot, line 1 of CONFIG1.DAT)\n", 0 },
        { "80-character word", "/cmosNumLockAtBoot " + std::string(80, 'o') + "\n", 1,
          "A word in the control file is longer than 79 characters.\n", 0 },
    };
    for (const auto &c : cases) {
        remove("kesta_calls.txt");
        writeText("CONFIG1.DAT", c.text);
        RunResult r = runTarvexHere({ "CONFIG1.DAT" });
        EXPECT_EQ(r.code, c.code) << c.what << r.out;
        // Must come before the substr below. The sizes are unsigned, so an output shorter than the
        // tail would make the difference wrap to a huge number and substr would throw instead of
        // reporting a failed check.
        ASSERT_GE(r.out.size(), c.tail.size()) << c.what;
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << c.what;
        EXPECT_EQ(standInCalls().size(), c.calls) << c.what;
    }
    // As the first argument, "-verbose" is taken for a control file name because it does not start
    // with "/". It fails just like a name that does not exist.
    for (const char *missing : { "NOFILE.TXT", "-verbose" }) {
        RunResult r = runTarvexHere({ missing });
        EXPECT_EQ(r.code, 1);
        size_t at = r.out.find("Control file failed to open.");
        ASSERT_NE(at, std::string::npos) << r.out;
        // The system's text follows directly, with no line end after it.
        EXPECT_GT(r.out.size(), at + strlen("Control file failed to open."));
        // The search starts at the message and finds no newline up to the end, so the system's
        // text is the last thing printed.
        EXPECT_EQ(r.out.find('\n', at), std::string::npos) << r.out;
    }
}

namespace {

// The text as Windows tools save it: UTF-16 with its byte order mark.
std::string utf16(const std::string &text, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (unsigned char c : text) {
        char lo = (char)c, hi = 0; // Latin-1 bytes are their own code units

        // The braces build a string of exactly these two characters. With parentheses the first
        // would be a repeat count. For "o" (0x6F) this appends 6F 00 in little-endian order and 00
        // 6F in big-endian order.
        out += bigEndian ? std::string{ hi, lo } : std::string{ lo, hi };
    }
    return out;
}

} // namespace

TEST_F(Run, ControlFileEncodingsAndMarks)
{
    const std::string set = "/cmosNumLockAtBoot on\r\n";
    const std::string nothing = "The control file CONFIG1.DAT holds no command: there is nothing to change.\n";
    // Long enough that plain text is checked and moved in blocks before
    // whatever follows it.
    std::string plain;
    for (int i = 0; i < 8; i++)
        plain += "/cmosNumLockAtBoot on\n";
    // The strings with \0 in them give their length, 23, explicitly: 14 characters for the
    // selection, the NUL, 7 for the blank and "enable", and the newline. Without it the literal
    // would end at the NUL and the case would test nothing. Among the short lines, "ab\r\n" has
    // four bytes but is expected to be skipped like the three of "on\n", since the CR does not
    // count.
    const struct { const char *what; std::string bytes; std::string tail; } cases[] = {
        { "UTF-16LE", utf16(set, false), kDone },
        { "UTF-16BE", utf16(set, true), kDone },
        { "UTF-8 with its mark", "\xEF\xBB\xBF" + set, kDone },
        { "a Ctrl-Z as the last byte", set + "\x1A", kDone },
        { "UTF-16LE, a Ctrl-Z as the last character", utf16(set + "\x1A", false), kDone },
        { "UTF-16 that is not ASCII", utf16(set + "/cmosQuickBoot caf\xE9\r\n", false),
          "The control file CONFIG1.DAT has a character that is not ASCII on line 2.\n" },
        { "UTF-8 that is not ASCII", "\xEF\xBB\xBF/cmosNumLockAtBoot \xC3\xA9t\xC3\xA9\n",
          "The control file CONFIG1.DAT has a character that is not ASCII on line 1.\n" },
        { "UTF-16 cut inside a character", utf16(set, false) + "x",
          "The control file CONFIG1.DAT is UTF-16 but ends inside a character.\n" },
        { "a NUL byte", set + std::string("/cmosQuickBoot\0 enable\n", 23), "The control file CONFIG1.DAT has a NUL character on line 2.\n" },
        { "UTF-16 without its mark", utf16(set, false).substr(2),
          "The control file CONFIG1.DAT has a NUL character on line 1.\n" },
        { "a Ctrl-Z before the end", set + "\x1A/cmosQuickBoot enable\n",
          "The control file CONFIG1.DAT has a Ctrl-Z (end-of-file mark) before its end on line 2.\n" },
        { "an empty file", "", nothing },
        { "only short lines", "on\nab\r\n\n", nothing },
        { "only the run's own pairs", "/PAP 2D1E2106\n/file other.dat\n", nothing },
        { "UTF-16 of short lines", utf16("on\r\n", false), nothing },
        { "long plain lines, then a NUL", plain + std::string("/cmosQuickBoot\0 enable\n", 23),
          "The control file CONFIG1.DAT has a NUL character on line 9.\n" },
        { "UTF-8 with its mark, long plain lines, then not ASCII",
          "\xEF\xBB\xBF" + plain + "/cmosQuickBoot caf\xC3\xA9\n",
          "The control file CONFIG1.DAT has a character that is not ASCII on line 9.\n" },
        { "long plain lines, then a Ctrl-Z before the end", plain + "\x1A" + set,
          "The control file CONFIG1.DAT has a Ctrl-Z (end-of-file mark) before its end on line 9.\n" },
        { "a line end shortened before long plain lines", set + plain + "\x1A", kDone },
        { "bytes beyond ASCII without a mark, on a skipped line", "\xE9\xE9\n" + plain, kDone },
    };
    // Both traces are removed. An image left by an earlier successful case would also hold 0x01 at
    // 0x83 and could pass for this run's result.
    for (const auto &c : cases) {
        remove("kesta_calls.txt");
        remove("kesta_seen.dat");
        writeText("CONFIG1.DAT", c.bytes);
        RunResult r = runTarvexHere({ "CONFIG1.DAT" });
        // Compares contents, not pointers, as the tail is a std::string. The expected exit code
        // and number of calls both follow from it, so the table needs no columns for them.
        bool done = c.tail == kDone;
        EXPECT_EQ(r.code, done ? 0 : 1) << c.what << r.out;
        ASSERT_GE(r.out.size(), c.tail.size()) << c.what;
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << c.what;
        // A refused file is refused before the machine is touched.
        EXPECT_EQ(standInCalls().size(), done ? 2u : 0u) << c.what;
        if (done) {
            EXPECT_EQ(readBytes("kesta_seen.dat")[0x83], 0x01) << c.what;
        }
    }
    // /PAP and /file with their values say how to run and change no setting, so a command line of
    // nothing else is refused just like an empty control file.
    for (const std::vector<std::string> &args :
         { std::vector<std::string>{ "/PAP", "2D1E2106" }, std::vector<std::string>{ "/file", "captured.bin" } }) {
        remove("kesta_calls.txt");
        // captured.bin serves here as the data file of the /file case. Its bytes are kept to show
        // that a run without commands does not write the file back.
        Bytes before = readBytes("captured.bin");
        RunResult r = runTarvexHere(args);
        EXPECT_EQ(r.code, 1) << args[0];
        EXPECT_TRUE(contains(r.out, "The command line holds no command: there is nothing to change.\n")) << r.out;
        EXPECT_EQ(standInCalls().size(), 0u);
        EXPECT_EQ(readBytes("captured.bin"), before);
    }
}

// Lines a person writes around the commands: comment lines (the first
// character other than a blank or a tab is '#' or ';'; they count toward
// no limit) and carriage returns before a line end, a build line of this
// machine's build.
TEST_F(Run, CommentLinesCarriageReturnsAndTheBuildLine)
{
    // Thirty lines of a "#" and 20 letters, used before and after a control file that already
    // holds the full 500 tokens. If even one of these words were counted, that case would be
    // refused as too large.
    std::string wordy;
    for (int i = 0; i < 30; i++)
        wordy += "# a b c d e f g h i j k l m n o p q r s t\n";
    // The long comment hides "/cmosQuickBoot enable" behind 600 characters. A reader that took the
    // rest of an over-long line for a new line would apply it, and byte 0x83 would be 0x03 instead
    // of 0x01.
    const struct { const char *what; std::string text; } cases[] = {
        { "a comment line", "# rollout 3\n/cmosNumLockAtBoot on\n" },
        { "comments after blanks and a tab, ';'", "  ; remark\r\n\t# tabbed\r\n/cmosNumLockAtBoot on\r\n" },
        { "a comment longer than one line read", "# " + std::string(600, 'x') + " /cmosQuickBoot enable\n"
                                                 "/cmosNumLockAtBoot on\n" },
        { "500 tokens among 600 words of comments", wordy + controlFile(500) + wordy },
        { "CR CR LF", "/cmosNumLockAtBoot on\r\r\n" },
        { "a CR ending the file", "/cmosNumLockAtBoot on\r" },
        { "CRs and a Ctrl-Z ending the file", "/cmosNumLockAtBoot on\r\r\x1A" },
        { "UTF-16 with a comment and CR CR LF", utf16("# made by hand\r\r\n/cmosNumLockAtBoot on\r\r\n", false) },
        { "the build line of this build, any letter case", "/forBuild 7q\n/cmosNumLockAtBoot on\n" },
        { "a listing's header", "# tarvex-query 1.0 listing of 7QKT24AUS-1.07\n# made 2027-01-04T18:30:05Z\n"
                                "/forBuild 7Q\n/cmosNumLockAtBoot on\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        remove("kesta_calls.txt");
        remove("kesta_seen.dat");
        writeText("CONFIG1.DAT", c.text);
        RunResult r = runTarvexHere({ "CONFIG1.DAT" });
        EXPECT_EQ(r.code, 0) << r.out;
        // The whole output is compared, so a comment or an extra CR must not even cause a remark.
        EXPECT_EQ(r.out, std::string(kBanner) + kDone);
        ASSERT_EQ(standInCalls().size(), 2u);
        EXPECT_EQ(readBytes("kesta_seen.dat")[0x83], 0x01);
    }
}

// A control file or command line that cannot be applied is refused before
// kesta runs: nothing captured, no data file written. Each refusal keeps
// its text and names the word and the line.
TEST_F(Run, ACommandThatCannotBeAppliedIsRefusedBeforeTheCapture)
{
    // Of the cases below, only the token without "/" ends with this sentence; the others close
    // with their own text or with the location line.
    const std::string notCaptured = "Nothing was captured and the machine was not changed.\n";
    // tail: how the output ends; whole: all of it after the banner.
    const struct { const char *what; std::string control; std::vector<std::string> args; std::string tail, whole; } cases[] = {
        { "a word that is not a setting", "# rollout 3\n/cmosNumLockAtBoot on\n/cmosQuickBoot enabled\n", {},
          "\nThat setting is not one of the selection's settings.\n"
          "  (word enabled for /cmosQuickBoot, line 3 of CONFIG1.DAT)\n", "" },
        { "the same on the command line", "", { "/cmosQuickBoot", "enabled" },
          "\nThat setting is not one of the selection's settings.\n  (word enabled for /cmosQuickBoot)\n", "" },
        { "no word", "/cmosNumLockAtBoot on\n/cmosQuickBoot\n", {},
          "\nThat setting is not one of the selection's settings.\n"
          "  (no word after /cmosQuickBoot, line 2 of CONFIG1.DAT)\n", "" },
        { "a device that is not one", "\n/PrimaryBootSequence cdrom tape\n", {},
          "\nThe second device is not one of this boot sequence.\n"
          "  (word tape for /PrimaryBootSequence, line 2 of CONFIG1.DAT)\n", "" },
        { "an unknown selection", "/cmosNumLockAtBoot on\n/cmosNoSuch on\n", {}, "",
          "This selection is not defined in vornel7Q.def file: /cmosNoSuch\n"
          "\nCheck the selection name and the BIOS build of this machine.\n  (line 2 of CONFIG1.DAT)\n" },
        { "a token without '/': a remark after a command", "/cmosNumLockAtBoot on # now\n", {}, "",
          "No '/' character found where expected.\nThe selection' # ' can not be evaluated.\n"
          "  (line 1 of CONFIG1.DAT)\n" + notCaptured },
        { "an alarm value out of range", "/alarmtimeminute 80\n", {}, "",
          "The value 80 of /alarmtimeminute is refused: it must be one or two decimal digits, 00 to 59; nothing "
          "is changed.\n  (line 1 of CONFIG1.DAT)\n" },
        { "a bad new password", "/cmosNumLockAtBoot on\n/newpap 2D1\n", {}, "",
          refusedPassword("/newpap") + "  (line 2 of CONFIG1.DAT)\n" },
        { "another build's listing", "# tarvex-query 1.0 listing of 8RKT11AUS-2.03\n/forBuild 8R\n/cmosNoSuch on\n",
          {}, "", "The control file CONFIG1.DAT was made for build 8R; this machine is build 7Q; nothing is changed.\n" },
        { "another build on the command line", "", { "/forBuild", "8R", "/cmosNumLockAtBoot", "on" }, "",
          "The command line names build 8R; this machine is build 7Q; nothing is changed.\n" },
        { "a build line without its build", "/cmosNumLockAtBoot on /forBuild\n", {}, "",
          "/forBuild must be followed by the build id it was made for; nothing is changed.\n"
          "  (line 1 of CONFIG1.DAT)\n" },
    };
    for (const auto &c : cases) {
        // The trace adds the case's name to each failed check up to the end of this round, so the
        // checks below need not repeat it.
        SCOPED_TRACE(c.what);
        remove("kesta_calls.txt");
        // The last check of the round reads the absence of this file as proof that nothing was
        // captured, so one left from before must not be there.
        remove("vornel7Q.dat");
        std::vector<std::string> args = c.args;
        if (args.empty()) {
            writeText("CONFIG1.DAT", c.control);
            args = { "CONFIG1.DAT" };
        }
        RunResult r = runTarvexHere(args);
        EXPECT_EQ(r.code, 1);
        if (c.whole.empty()) {
            ASSERT_GE(r.out.size(), c.tail.size()) << r.out;
            EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail);
        } else {
            // For the listing of another build this exact comparison also settles an order: its
            // third line names an undefined selection, yet the build is the only complaint, so the
            // build line is judged first.
            EXPECT_EQ(r.out, kBanner + c.whole);
        }
        EXPECT_TRUE(standInCalls().empty());
        EXPECT_FALSE(fileExists("vornel7Q.dat"));
    }
}

// A file-only run compares a build line with the data file's build: its
// block 2's id, else its BIOS ID's first two characters.
TEST_F(Run, AFileOnlyRunComparesTheBuildLineWithTheDataFile)
{
    // Which definition file a file-only run reads depends on the data file: one with a block 2 id
    // of 7Q leads to vornel7Q.def, and a base record without that block leads to vornel.def. Both
    // must exist here, or the accepted cases would fail on a missing definition.
    copyFile("../sample_vornel7Q-extended.def", "vornel7Q.def");
    copyFile("../sample_vornel7Q.def", "vornel.def");
    DataFileShape extended;
    // A length other than the default gives the data file its second block, and with it the build
    // id stored there.
    extended.eepromLength = 0x10;
    Bytes base = makeDataFile(DataFileShape()), noId = base;
    // Blanks the BIOS ID in a record that has no block 2 either, so neither source names a build.
    // That case must be refused even though its build line says 7Q, the build of this machine: the
    // machine does not stand in for a file that names none.
    memset(&noId[cmosfile::kBiosIdOffset], 0, 9);
    const struct { const char *what; Bytes data; const char *build; std::string refusal; } cases[] = {
        { "block 2's build", makeDataFile(extended), "7Q", "" },
        { "another build than block 2's", makeDataFile(extended), "8R", "the CMOS file DATA.DAT is of build 7Q" },
        { "a capture's BIOS ID", base, "7Q", "" },
        { "another build than the BIOS ID's", base, "8R", "the CMOS file DATA.DAT is of build 7Q" },
        { "neither", noId, "7Q", "the CMOS file DATA.DAT names no build" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("DATA.DAT", c.data);
        writeText("CONFIG1.DAT", std::string("/forBuild ") + c.build + "\n/file DATA.DAT\n/cmosNumLockAtBoot on\n");
        RunResult r = runTarvexHere({ "CONFIG1.DAT" });
        if (c.refusal.empty()) {
            EXPECT_EQ(r.code, 0) << r.out;
            // A different content is enough to show that the edit was saved; the exact bytes of a
            // file-only edit are checked in FileOnlyMode.
            EXPECT_NE(readBytes("DATA.DAT"), c.data);
            continue;
        }
        EXPECT_EQ(r.code, 1);
        // The file-only notice precedes the refusal, so the run had already settled on the file
        // before it compared the builds.
        EXPECT_EQ(r.out, std::string(kBanner) + "Work with file only, do not update the machine.\n"
                                                "The control file CONFIG1.DAT was made for build " +
                             c.build + "; " + c.refusal + "; nothing is changed.\n");
        EXPECT_EQ(readBytes("DATA.DAT"), c.data);
    }
    EXPECT_TRUE(standInCalls().empty());
}

// A password written with blanks: the tokens after its value are never
// shown up to the next '/' token.
TEST_F(Run, NothingAfterAPasswordValueIsShown)
{
    // In each case 1E is taken as the password value, and 30 is the first token left over where a
    // selection should stand. The complaint about it has to be made without quoting it, because it
    // is really part of the password.
    const struct { const char *what; std::string control; std::vector<std::string> args; } cases[] = {
        { "/newpap on the command line", "", { "/newpap", "1E", "30", "2E" } },
        { "/PAP on the command line", "", { "/cmosQuickBoot", "enable", "/PAP", "1E", "30", "2E" } },
        { "/newpap in a control file", "/newpap 1E 30 2E\n", {} },
        { "/PAP in a control file", "/PAP 1E 30 2E\n/cmosQuickBoot enable\n", {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        remove("kesta_calls.txt");
        std::vector<std::string> args = c.args;
        writeText("CONFIG1.DAT", c.control);
        // Command line cases leave the control text empty and keep their own arguments; the empty
        // CONFIG1.DAT written for them is not named and plays no part.
        if (args.empty())
            args = { "CONFIG1.DAT" };
        RunResult r = runTarvexHere(args);
        EXPECT_EQ(r.code, 1);
        // Two stars for the two characters of "30": the word is masked, but the complaint stays
        // recognisable.
        EXPECT_TRUE(contains(r.out, "The selection' ** ' can not be evaluated.\n")) << r.out;
        for (const char *secret : { "30", "2E" })
            EXPECT_FALSE(contains(r.out, secret)) << r.out;
        EXPECT_TRUE(standInCalls().empty());
    }
    // The diagnostics show each argument (among dumps of BIOS bytes).
    RunResult r = runTarvexHere({ "/cmosQuickBoot", "enable", "/PAP", "1E", "30", "2E", "/v" });
    EXPECT_EQ(r.code, 1);
    // The program name is argument 0, so "/PAP" is 3, its value "1E" is 4 and "30" is 5, the one
    // shown here as "**". With "/v" as 7 the count is 8.
    EXPECT_TRUE(contains(r.out, "argcount: 05, index: 04, argc: 08\n argv[argCount] ==> **\n")) << r.out;
    // A bare "30" could turn up in the dumped BIOS bytes, so the search is for the two forms in
    // which an argument is printed: after the arrow and between the quotes of the complaint.
    for (const char *secret : { "==> 30", "==> 2E", "' 30 '", "' 2E '" })
        EXPECT_FALSE(contains(r.out, secret)) << r.out;
}

TEST_F(Run, KestaFailuresPostTheirMessages)
{
    // A failing capture leaves one call on record, a failing update two. The last case has a code
    // without a message: 150 is 9 * 16 + 6, printed as 0x96.
    const struct { int capture, update; std::string tail; size_t calls; } cases[] = {
        { 4, 0, "\nThe CMOS data file could not be read or written.\n", 1 },
        // A failed capture ends the run before any edit.
        { 7, 0, "\nThe BIOS security settings could not be read.\n", 1 },
        { 0, 12, "\nThe BIOS refused the update of the setup settings.\n"
                 "\n     Probable cause: MORVIK can only be run once\n     Probable fix:   reboot to run again\n", 2 },
        // Not the restart hint: a restart does not set a partly written CMOS right.
        { 0, 14, "\nCMOS is left partly written; if no password opens the BIOS, clear CMOS.\n", 2 },
        { 13, 0, "\nAnother run holds the machine; try again when it has ended.\n", 1 },
        { 0, 15, "\nThe data file asks for a new password nobody gave; nothing was written.\n", 2 },
        { 150, 0, "No error message for the assigned number, 0x96\n\n\n", 1 },
    };
    for (const auto &c : cases) {
        remove("kesta_calls.txt");
        planStandInKesta(c.capture, c.update, "captured.bin");
        RunResult r = runTarvexHere({ "/cmosNumLockAtBoot", "on" });
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_EQ(r.out, kBanner + c.tail);
        EXPECT_EQ(standInCalls().size(), c.calls);
        if (c.capture != 0) {
            // The data file must still be the plain captured image: a run that went on to edit
            // after a failed capture would have changed the number lock bit and the check word.
            EXPECT_EQ(readBytes("vornel7Q.dat"), makeDataFile(DataFileShape())) << c.capture;
        }
    }
    // A definition file from before kesta had codes 13 to 15: tarvex's
    // own words, never an empty message.
    std::string def = readText("vornel7Q.def");
    // Each entry is a message, "=" and its code in hexadecimal, so these are 13, 14 and 15. The
    // newline is erased with the text, which leaves the other entries of the table as they were.
    for (const char *line : { "Another run holds the machine; try again when it has ended.=0x0D\n",
                              "CMOS is left partly written; if no password opens the BIOS, clear CMOS.=0x0E\n",
                              "The data file asks for a new password nobody gave; nothing was written.=0x0F\n" }) {
        size_t at = def.find(line);
        // Stops the test if the sample no longer holds the line in this form; erase with a
        // position of npos would throw instead.
        ASSERT_NE(at, std::string::npos) << line;
        def.erase(at, strlen(line));
    }
    writeText("vornel7Q.def", def);
    for (int code : { 13, 14, 15 }) {
        planStandInKesta(0, code, "captured.bin");
        RunResult r = runTarvexHere({ "/cmosNumLockAtBoot", "on" });
        EXPECT_EQ(r.code, 1);
        // With the entry gone from the definition, the text has to come from kestaCodeText, set
        // between the same newlines as a message from the table.
        EXPECT_EQ(r.out, std::string(kBanner) + "\n" + kestaCodeText(code) + "\n");
    }
    // Without the program there is nothing to start: the run ends with 1 and prints no more than
    // the banner.
    remove("kesta7Q.exe");
    RunResult r = runTarvexHere({ "/cmosNumLockAtBoot", "on" });
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, kBanner);
}

TEST_F(Run, AnotherRunHoldingTheMachineEndsTheRunBeforeTheCapture)
{
    // Made before the holder. Locals are destroyed in reverse order, so the lock is let go while
    // this object still stands.
    ShortLockWait wait(scratchName("machine.lock"));
    LockHolder other;
    // If the lock were not really held, the run below would simply succeed and its failure would
    // point to the wrong place, so the test stops here.
    ASSERT_EQ(other.result(), OS_LOCK_HELD);
    RunResult r = runTarvexHere({ "/cmosNumLockAtBoot", "on" });
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, std::string(kBanner) + "Another run holds the machine (it reads or writes CMOS); nothing was read or written.\n");
    EXPECT_TRUE(standInCalls().empty());
    // A file-only run does not need the machine.
    copyFile("../sample_vornel7Q-extended.def", "vornel7Q.def");
    DataFileShape shape;
    shape.eepromLength = 0x10;
    writeBytes("T.DAT", makeDataFile(shape));
    // Run while the other holder still has the lock: success shows that an ordinary edit of a file
    // does not ask for it.
    r = runTarvexHere({ "/cmosWakeOnLan", "disable", "/file", "T.DAT" });
    EXPECT_EQ(r.code, 0) << r.out;
}

TEST_F(Run, AFileOnlyRunThatHashesANewAdministratorPasswordNeedsTheMachine)
{
    copyFile("../sample_vornel7Q-extended.def", "vornel7Q.def");
    DataFileShape shape;
    shape.eepromLength = 0x10;
    // Each case starts from this image, and the refused ones must leave the file equal to it.
    const Bytes before = makeDataFile(shape);
    const std::string busy = "Another run holds the machine (it reads or writes CMOS); nothing was read or written.\n";
    const std::string fileOnly = std::string(kBanner) + "Work with file only, do not update the machine.\n";
    // Only the administrator's is hashed; the user's is stored as given.
    const struct {
        // The third case puts an ordinary setting in front of the password. The need for the
        // machine is judged for the whole command list, so the number lock change must not be
        // saved on its own either.
        std::vector<std::string> args;
        bool needsMachine;
    } cases[] = {
        { { "/newpap", "1E2D", "/file", "T.DAT" }, true },
        { { "/CHANGEADMINPASSWORD", "1E2D", "/file", "T.DAT" }, true },
        { { "/cmosNumLockAtBoot", "on", "/newpap", "1E2D", "/file", "T.DAT" }, true },
        { { "/newpop", "1E2D", "/file", "T.DAT" }, false },
    };
    {
        // The inner block limits how long the machine is held: at its closing brace the holder is
        // destroyed, and the run after it finds the lock free.
        ShortLockWait wait(scratchName("machine.lock"));
        LockHolder other;
        ASSERT_EQ(other.result(), OS_LOCK_HELD);
        for (const auto &c : cases) {
            writeBytes("T.DAT", before);
            RunResult r = runTarvexHere(c.args);
            if (c.needsMachine) {
                EXPECT_EQ(r.code, 1) << c.args[0];
                // The file-only notice comes first and the lock is refused after it, so being on a
                // file does not by itself spare a run the lock.
                EXPECT_EQ(r.out, fileOnly + busy) << c.args[0];
                EXPECT_EQ(readBytes("T.DAT"), before) << c.args[0];
            } else {
                EXPECT_EQ(r.code, 0) << r.out;
                EXPECT_NE(readBytes("T.DAT"), before) << c.args[0];
            }
        }
    }
    // With the machine free the hash is made and stored.
    writeBytes("T.DAT", before);
    RunResult r = runTarvexHere({ "/newpap", "1E2D", "/file", "T.DAT" });
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, fileOnly + kDone);
    Bytes saved = readBytes("T.DAT");
    // Seven bytes, 0xE0 to 0xE6, as the end of a range is exclusive. The check asks for a changed
    // stored form and not for a particular value.
    EXPECT_NE(Bytes(saved.begin() + 0xE0, saved.begin() + 0xE7), Bytes(before.begin() + 0xE0, before.begin() + 0xE7));
    EXPECT_TRUE(standInCalls().empty());
}

TEST_F(Run, TheUpdateGetsAnEmptyNewPasswordRequestAreaAFileKeepsItsOwn)
{
    // A failed or interrupted run may leave a request in CMOS B8-C3; the
    // BIOS would install it at the next update.
    Bytes captured = makeDataFile(DataFileShape());
    // Gives the twelve bytes distinct values, none of them zero: 0xE1 + 0xB8 is 0x199, cut to
    // 0x99, and the last, at 0xC3, is 0xA4. A byte that was not cleared would therefore show.
    for (size_t i = 0xB8; i <= 0xC3; i++)
        captured[i] = (uint8_t)(0xE1 + i);
    // Replaces the record the plan from SetUp names, so each capture below brings the leftover
    // request with it.
    writeBytes("captured.bin", captured);
    // The two runs that set a new password must also deliver an empty area: the request is not
    // placed in the image handed to the update.
    for (const std::vector<std::string> &args : { std::vector<std::string>{ "/cmosNumLockAtBoot", "on" },
                                                  { "/newpap", "1E2D" }, { "/newpop", "1E2D" } }) {
        remove("kesta_seen.dat");
        RunResult r = runTarvexHere(args);
        ASSERT_EQ(r.code, 0) << r.out;
        Bytes seen = readBytes("kesta_seen.dat");
        ASSERT_EQ(seen.size(), captured.size());
        // The range ends at 0xC4, one past the area, which makes 12 bytes.
        EXPECT_EQ(Bytes(seen.begin() + 0xB8, seen.begin() + 0xC4), Bytes(12, 0)) << args[0];
        // Everything else as the edit left it: the check word over 0x80-0x97
        // does not cover the area.
        uint16_t crc = crc16CcittFalse(&seen[0x80], 24);
        EXPECT_EQ(seen[0x98], (uint8_t)(crc >> 8));
        EXPECT_EQ(seen[0x99], (uint8_t)crc);
    }
    // A file-only save is the file's: its area stays as it was.
    copyFile("../sample_vornel7Q-extended.def", "vornel7Q.def");
    DataFileShape shape;
    shape.eepromLength = 0x10;
    Bytes file = makeDataFile(shape);
    // A marked value throughout the area, so that clearing it, as the machine runs above do, would
    // be noticed.
    for (size_t i = 0xB8; i <= 0xC3; i++)
        file[i] = 0x5A;
    writeBytes("T.DAT", file);
    RunResult r = runTarvexHere({ "/cmosNumLockAtBoot", "on", "/file", "T.DAT" });
    ASSERT_EQ(r.code, 0) << r.out;
    Bytes saved = readBytes("T.DAT");
    EXPECT_EQ(Bytes(saved.begin() + 0xB8, saved.begin() + 0xC4), Bytes(12, 0x5A));
}

TEST_F(Run, BuildIdThatCannotBeReadPostsMessage10WithAnEmptyTable)
{
    // The driver opens but its calls are refused. That is an ordinary failure with code 1, unlike
    // openFails, which ends a run with 9.
    bios_->refuseAll = true;
    RunResult r = runTarvexHere({ "/cmosNumLockAtBoot", "on" });
    EXPECT_EQ(r.code, 1);
    // The number is 10 in hexadecimal. vornel7Q.def lies ready in the folder, but its name
    // contains the build id that could not be read, so its messages are not at hand.
    EXPECT_EQ(r.out, std::string(kBanner) + "No error message for the assigned number, 0xa\n\n\n");
}

// A command that fails the first pass no longer reaches a capture and a
// second pass on it (which wrote the capture, password material and all, to
// vornel7Q.dat and then met "vornel.def"): it is refused before kesta runs,
// whether or not a vornel.def exists.
TEST_F(Run, ATokenWithoutItsSlashIsRefusedBeforeTheCapture)
{
    const std::string complaint =
        "No '/' character found where expected.\nThe selection' stray ' can not be evaluated.\n";
    // The order matters: once copied, vornel.def stays for the rest of the test, so the round
    // without it has to come first.
    for (bool plainDefinition : { false, true }) {
        SCOPED_TRACE(plainDefinition ? "with vornel.def" : "without vornel.def");
        if (plainDefinition)
            copyFile("vornel7Q.def", "vornel.def");
        RunResult r = runTarvexHere({ "/cmosNumLockAtBoot", "on", "stray" });
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_EQ(r.out, kBanner + complaint + "Nothing was captured and the machine was not changed.\n");
        EXPECT_TRUE(standInCalls().empty());
        EXPECT_FALSE(fileExists("vornel7Q.dat"));
    }

    // A machine definition that gives no items can apply nothing.
    writeText("vornel7Q.def", "");
    // vornel.def, a full copy made in the loop above, is still there. The refusal shows that the
    // run does not fall back on it when the machine's own definition is empty.
    RunResult r = runTarvexHere({ "/cmosNumLockAtBoot", "on" });
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out, std::string(kBanner) + "The definition file vornel7Q.def gives no items; nothing is changed.\n");
    EXPECT_TRUE(standInCalls().empty());
    EXPECT_FALSE(fileExists("vornel7Q.dat"));
}

TEST_F(Run, FileOnlyMode)
{
    copyFile("../sample_vornel7Q-extended.def", "vornel7Q.def");
    DataFileShape shape;
    // Filling with 0xFF makes a cleared bit visible, where a base of zeros would hide it.
    shape.fill = 0xFF;
    shape.eepromLength = 0x10;
    writeBytes("DATA.DAT", makeDataFile(shape));
    RunResult r = runTarvexHere({ "/cmosWakeOnLan", "disable", "/file", "DATA.DAT" });
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, std::string(kBanner) + "Work with file only, do not update the machine.\n" + kDone);
    EXPECT_TRUE(standInCalls().empty());
    Bytes saved = readBytes("DATA.DAT");
    Bytes want = makeDataFile(shape);
    // This one setting lives in two places: a byte of the EEPROM block, and the lowest bit of
    // 0x8C, which turns 0xFF into 0xFE. As 0x8C lies in the range 0x80 to 0x97, the check word has
    // to be made again.
    want[eepromOffset() + 5] = 0x44;
    want[0x8C] = 0xFE;
    uint16_t crc = crc16CcittFalse(&want[0x80], 24);
    want[0x98] = (uint8_t)(crc >> 8);
    want[0x99] = (uint8_t)crc;
    EXPECT_EQ(saved, want);

    // A second pass that fails saves nothing and says so.
    writeText("CONFIG1.DAT", "/file DATA.DAT\na remark line\n/cmosNumLockAtBoot on\n");
    // The run above saved into DATA.DAT, so it is put back to a known state for the comparison
    // after the failed run.
    writeBytes("DATA.DAT", makeDataFile(shape));
    r = runTarvexHere({ "CONFIG1.DAT" });
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "can not be evaluated.\n  (line 3 of CONFIG1.DAT)\nThe CMOS file DATA.DAT was not changed.\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "completed")) << r.out;
    EXPECT_EQ(readBytes("DATA.DAT"), makeDataFile(shape));

    // A stray word before /file does not take it with it: the run stays on
    // the file and never meets the machine.
    writeText("CONFIG2.DAT", "remark\n/file DATA.DAT\n/cmosNumLockAtBoot on\n");
    r = runTarvexHere({ "CONFIG2.DAT" });
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Work with file only, do not update the machine.\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "The CMOS file DATA.DAT was not changed.\n")) << r.out;
    EXPECT_TRUE(standInCalls().empty());
    EXPECT_EQ(readBytes("DATA.DAT"), makeDataFile(shape));

    // A base record names no build id: the second definition file is vornel.def.
    writeBytes("BASE.DAT", makeDataFile(DataFileShape()));
    // The failure is caused by the missing vornel.def, which this test does not provide;
    // vornel7Q.def, though present, is not tried in its place.
    r = runTarvexHere({ "/cmosNumLockAtBoot", "on", "/FILE", "BASE.DAT" });
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.out, "Definition file vornel.def failed to open. ")) << r.out;
    EXPECT_EQ(readBytes("BASE.DAT"), makeDataFile(DataFileShape()));

    // The file's build id becomes part of a file name: one that could point
    // into another folder is refused, and the file is left as it was.
    makeFolder("vornel");
    // Built from "vornel", the id and ".def", the name for the id "/." is "vornel/..def". That
    // file exists here, so an unchecked id would open it without an error. The other two ids try
    // the same with a backslash and a colon.
    writeText("vornel/..def", "selection=cmosNumLockAtBoot\n");
    for (const char *id : { "/.", "\\.", ":." }) {
        DataFileShape odd;
        odd.eepromLength = 0x10;
        // The id is stored in block 2, which the file has only because of the length set above.
        odd.block2Id = id;
        writeBytes("ODD.DAT", makeDataFile(odd));
        r = runTarvexHere({ "/cmosNumLockAtBoot", "on", "/file", "ODD.DAT" });
        EXPECT_EQ(r.code, 1) << id;
        EXPECT_TRUE(contains(r.out, "The CMOS file ODD.DAT names a build id that is not letters and digits.\n")) << r.out;
        EXPECT_FALSE(contains(r.out, "parseDefText")) << r.out;
        EXPECT_EQ(readBytes("ODD.DAT"), makeDataFile(odd)) << id;
    }
}

TEST_F(Run, BadArgumentsAreRefusedBeforeAnythingRuns)
{
    std::vector<std::string> many;
    // Even places get the selection and odd ones the setting, so this is 256 complete pairs and
    // one selection more, one argument over the limit of 512.
    for (int i = 0; i < 513; i++)
        many.push_back(i % 2 ? "on" : "/cmosNumLockAtBoot");
    // An empty tail marks the one case whose message ends in the system's own words. The files the
    // cases name are made after the table and before the loop. The limits are passed by one each:
    // 65 characters against 64, 96 against 95, and 8 scan codes against the 7 of a user password.
    const struct { const char *what; std::vector<std::string> args; std::string tail; } cases[] = {
        { "/PAP last", { "/cmosNumLockAtBoot", "on", "/PAP" }, "/PAP must be followed by the administrator password.\n" },
        { "/PAP with an empty value", { "/cmosNumLockAtBoot", "on", "/PAP", "" },
          "/PAP must be followed by the administrator password.\n" },
        { "/file last", { "/cmosNumLockAtBoot", "on", "/file" },
          "Work with file only, do not update the machine.\n/file must be followed by the name of a CMOS file.\n" },
        { "80-character argument", { "/cmosNumLockAtBoot", std::string(80, 'o') },
          "A word on the command line is longer than 79 characters.\n" },
        { "513 arguments", many, "More than 512 commands and settings were given.\n" },
        // The value reaches kesta's argument text, split at blanks and
        // commas: "1E,/Update" would turn the capture into an update.
        { "/PAP with a comma", { "/cmosQuickBoot", "enable", "/PAP", "1E,/Update" }, kRefusedPap },
        { "/PAP with a blank", { "/cmosQuickBoot", "enable", "/PAP", "1E /Update" }, kRefusedPap },
        { "/PAP of letters", { "/cmosQuickBoot", "enable", "/PAP", "WEN3" }, kRefusedPap },
        { "/PAP odd", { "/cmosQuickBoot", "enable", "/PAP", "2D1" }, kRefusedPap },
        { "/PAP of 13 codes", { "/cmosNumLockAtBoot", "on", "/PAP", std::string(26, '1') }, kRefusedPap },
        { "/PAP @ alone", { "/cmosNumLockAtBoot", "on", "/PAP", "@" }, kPapFileName },
        { "/PAP @ a name with a blank", { "/cmosNumLockAtBoot", "on", "/PAP", "@pap file.txt" }, kPapFileName },
        { "/PAP @ a name with a comma", { "/cmosNumLockAtBoot", "on", "/PAP", "@pap.txt,/Update" }, kPapFileName },
        { "/PAP @ a long name", { "/cmosNumLockAtBoot", "on", "/PAP", "@" + std::string(65, 'p') },
          "The /PAP file name is longer than 64 characters.\n" },
        { "/PAP @ a missing file", { "/cmosNumLockAtBoot", "on", "/PAP", "@missing.txt" },
          "The /PAP password file missing.txt could not be read: " + std::string(strerror(ENOENT)) +
              "; nothing is changed.\n" },
        { "/PAP @ a folder", { "/cmosNumLockAtBoot", "on", "/PAP", "@FOLDER" }, "" },
        { "/PAP @ an empty file", { "/cmosNumLockAtBoot", "on", "/PAP", "@empty.txt" },
          "The /PAP password file empty.txt is empty: its first line must hold the password; nothing is "
          "changed.\n" },
        { "/PAP @ a file of blanks", { "/cmosNumLockAtBoot", "on", "/PAP", "@blank.txt" },
          "The /PAP password file blank.txt is empty: its first line must hold the password; nothing is "
          "changed.\n" },
        { "/PAP @ a file of words", { "/cmosNumLockAtBoot", "on", "/PAP", "@words.txt" }, kMalformedFile("words.txt") },
        { "/PAP @ a file with a comma", { "/cmosNumLockAtBoot", "on", "/PAP", "@comma.txt" },
          kMalformedFile("comma.txt") },
        { "/PAP @ a UTF-16 file without its mark", { "/cmosNumLockAtBoot", "on", "/PAP", "@wide.txt" },
          kMalformedFile("wide.txt") },
#ifndef _WIN32
        // Read, a pipe would hold the run until something wrote to it.
        { "/PAP @ a pipe", { "/cmosNumLockAtBoot", "on", "/PAP", "@pipe" },
          "The /PAP password file pipe is not a regular file (a pipe or a device, say), so it was not read; "
          "nothing is changed.\n" },
#endif
        { "/PAP @ a file of one long line", { "/cmosNumLockAtBoot", "on", "/PAP", "@long.txt" },
          kMalformedFile("long.txt") },
        { "long control file name", { std::string(96, 'c') }, "The control file name is longer than 95 characters.\n" },
        // Without the refusal the list would stop at the empty token and
        // the machine, not T.DAT, would be edited.
        { "empty argument", { "/cmosNumLockAtBoot", "off", "", "/file", "T.DAT" },
          "Argument 3 is empty; nothing is changed.\n" },
        { "empty argument after a control file", { "CONFIG1.DAT", "" }, "Argument 2 is empty; nothing is changed.\n" },
        // The data file is named in the control file: on the command line
        // it would be passed over and the machine updated instead.
        { "/file after a control file", { "CONFIG1.DAT", "/file", "DATA.DAT" },
          "/file must stand in the control file CONFIG1.DAT, not on the command line; nothing is changed.\n" },
        { "/FILE after a control file and /PAP", { "CONFIG1.DAT", "/PAP", "2D1E2106", "/FILE", "DATA.DAT" },
          "/file must stand in the control file CONFIG1.DAT, not on the command line; nothing is changed.\n" },
        // New password values are checked before the capture.
        { "odd password", { "/newpap", "2D1" }, refusedPassword("/newpap") },
        { "password of letters", { "/newpap", "WEN3" }, refusedPassword("/newpap") },
        { "option as password", { "/newpap", "/pap", "2D1E2106" }, refusedPassword("/newpap") },
        { "zero code", { "/changeuserpassword", "2D00" }, refusedPassword("/changeuserpassword") },
        { "no key sends FF", { "/changeadminpassword", "FF2D1E" }, refusedPassword("/changeadminpassword") },
        { "long user password", { "/newpop", "1122334455667788" }, "The password of /newpop has more than 7 scan codes.\n" },
        { "refused in a file-only run", { "/newpop", "2D1", "/file", "DATA.DAT" },
          "Work with file only, do not update the machine.\n" + refusedPassword("/newpop") },
    };
    writeText("CONFIG1.DAT", "/cmosNumLockAtBoot on\n");
    writeBytes("DATA.DAT", makeDataFile(DataFileShape()));
    makeFolder("FOLDER");
    writeText("empty.txt", "");
    // The second line holds a well-formed password. The case still expects "is empty", so a blank
    // first line must not make the run look further down.
    writeText("blank.txt", " \t\r\n2D1E2106\n");
    writeText("words.txt", "WEN3\n");
    writeText("comma.txt", "1E,/Update\n");
    // The text "2D" and a CR-LF in UTF-16, low byte first. Without a mark it is read as single
    // bytes, and the zeros between them are no hexadecimal digits.
    writeBytes("wide.txt", Bytes{ '2', 0, 'D', 0, '\r', 0, '\n', 0 });
#ifndef _WIN32
    // If the pipe could not be made, the case would meet a missing file and fail with a misleading
    // text, so the test stops here.
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
#endif
    // All 300 characters are valid digits and their number is even, so only the length can make
    // this line unacceptable.
    writeText("long.txt", std::string(300, '1'));
    for (const auto &c : cases) {
        RunResult r = runTarvexHere(c.args);
        EXPECT_EQ(r.code, 1) << c.what;
        if (c.tail.empty())  // the system's own words follow
            EXPECT_TRUE(contains(r.out, "The /PAP password file FOLDER could not be read: ")) << r.out;
        else
            EXPECT_EQ(r.out, kBanner + c.tail) << c.what;
        // The record is not removed between the cases because it must not come into being at all;
        // once it did, each later case would fail too.
        EXPECT_FALSE(fileExists("kesta_calls.txt")) << c.what;
    }
    EXPECT_EQ(readBytes("DATA.DAT"), makeDataFile(DataFileShape()));
}

TEST_F(Run, ADirectoryIsNoFile)
{
    // On POSIX systems a directory can be opened for reading and fails only at the read, so a
    // successful open is no proof of a file.
    makeFolder("FOLDER");
    writeBytes("DATA.DAT", makeDataFile(DataFileShape()));
    const struct { const char *what; std::vector<std::string> args; std::string text; } cases[] = {
        { "control file", { "FOLDER" }, "Control file failed to open." },
        { "data file", { "/cmosNumLockAtBoot", "on", "/file", "FOLDER" }, "The CMOS file FOLDER failed to open. " },
    };
    for (const auto &c : cases) {
        RunResult r = runTarvexHere(c.args);
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_TRUE(contains(r.out, c.text)) << c.what << ": " << r.out;
        EXPECT_FALSE(contains(r.out, "completed")) << c.what;
        EXPECT_FALSE(fileExists("kesta_calls.txt")) << c.what;
    }
    // The machine's definition file.
    remove("vornel7Q.def");
    // The file of this name has to be removed first, since a folder cannot be made over it.
    makeFolder("vornel7Q.def");
    RunResult r = runTarvexHere({ "/cmosNumLockAtBoot", "on" });
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.out, "Definition file vornel7Q.def failed to open. ")) << r.out;
    EXPECT_FALSE(fileExists("kesta_calls.txt"));
}

#ifndef _WIN32
// A read that fails part-way (the host build's fault seam, as a failing disk
// or a dropped share would): the run ends with the system's text, never
// goes on with the part it got.
TEST_F(Run, AReadThatFailsPartWayEndsTheRunAndWritesNothing)
{
    const std::string control = "/file DATA.DAT\n/cmosNumLockAtBoot on\n/cmosQuickBoot enable\n";
    writeText("CONFIG1.DAT", control);
    const std::string defFailed = "Definition file vornel7Q.def failed to open. " + std::string(strerror(EIO)) + "\n";
    // Far enough in that the selection each run sets has been read.
    const std::string defFault = "vornel7Q.def:" + std::to_string(readText("vornel7Q.def").size() / 2);
    // The fault is given as a file name and the byte at which reading fails. For the control file
    // that is 15 bytes of the /file line plus 22 of the number lock line, so "CONFIG1.DAT:37": two
    // whole commands arrive and the third is lost.
    const struct { const char *what; std::vector<std::string> args; std::string fault, text; } cases[] = {
        { "definition file, file-only run", { "/cmosNumLockAtBoot", "on", "/file", "DATA.DAT" }, defFault, defFailed },
        { "definition file, machine run", { "/cmosNumLockAtBoot", "on" }, defFault, defFailed },
        // After the first setting: without its last line the run would
        // save half of what the file asks for.
        { "control file", { "CONFIG1.DAT" },
          "CONFIG1.DAT:" + std::to_string(control.find("/cmosQuickBoot")),
          "Control file failed to open." + std::string(strerror(EIO)) },
    };
    // With its build id (block 2), so that a file-only run reads vornel7Q.def.
    DataFileShape shape;
    shape.eepromLength = 0x10;
    const Bytes data = makeDataFile(shape);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Written again in each round, because the second run of a file-only case saves its edit
        // into it.
        writeBytes("DATA.DAT", data);
        ASSERT_EQ(setenv("VORNEL_READ_FAULT", c.fault.c_str(), 1), 0);
        RunResult r = runTarvexHere(c.args);
        // Cleared directly after the run, before any check, so that the fault cannot reach the
        // second run below or stay set for other tests in this process.
        unsetenv("VORNEL_READ_FAULT");
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(contains(r.out, c.text)) << r.out;
        EXPECT_FALSE(contains(r.out, "completed")) << r.out;
        EXPECT_FALSE(fileExists("kesta_calls.txt"));
        EXPECT_EQ(readBytes("DATA.DAT"), data);
        // The same run without the fault does its work: the fault was the cause.
        r = runTarvexHere(c.args);
        EXPECT_EQ(r.code, 0) << r.out;
        // The machine case has just called kesta for real work. Its record would fail the next
        // round, which expects the file to be absent.
        remove("kesta_calls.txt");
    }
}
#endif

TEST_F(Run, ThePasswordLocationsOfTheDefinitionAreSecretToTheLibrary)
{
    // The list is held for the whole process. Emptying it first shows that the run below filled
    // it, and emptying it at the end keeps it from affecting later tests.
    biosSetSecretLocations(NULL, 0);
    // The help listing is enough, because it too reads the definition file, where the locations
    // are given.
    RunResult r = runTarvexHere({ "/h" });
    EXPECT_EQ(r.code, 1) << r.out;
    // The sample places the stored administrator form at 0xE0 and the user
    // codes at 0xE8, seven bytes each.
    for (unsigned loc = 0xD8; loc < 0xF8; loc++) {
        // The loop begins eight bytes below the first range and ends nine above the second, so
        // 0xDF, 0xE7 and 0xEF are checked as neighbours that must not be marked.
        bool secret = (loc >= 0xE0 && loc <= 0xE6) || (loc >= 0xE8 && loc <= 0xEE);
        EXPECT_EQ(biosIsSecretLocation((uint16_t)loc) != 0, secret) << std::hex << loc;
    }
    biosSetSecretLocations(NULL, 0);
}

TEST_F(Run, PasswordsNeverShowInDiagnostics)
{
    RunResult r = runTarvexHere({ "/cmosNumLockAtBoot", "on", "/PAP", "2D1E2106", "/newpap", "1E2D", "/verbose" });
    // "/verbose" is a token too, and names no selection: refused before
    // the capture.
    EXPECT_EQ(r.code, 1);
    // Counting from the program name as 0, "/PAP" is argument 3 and its value is 4. The eight
    // stars replace its eight digits.
    EXPECT_TRUE(contains(r.out, "commandLineToArray argcount: 04, index: 03, argc: 08\n argv[argCount] ==> ********\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "2D1E2106")) << r.out;
    EXPECT_FALSE(contains(r.out, "1E2D")) << r.out;
    EXPECT_TRUE(standInCalls().empty());

    // The whole run's diagnostics, the two kesta starts included, from a
    // control file (there the switch is no command).
    writeText("CONFIG1.DAT", "/cmosNumLockAtBoot on /newpap 1E2D\n");
    r = runTarvexHere({ "CONFIG1.DAT", "/PAP", "2D1E2106", "/verbose" });
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "2D1E2106")) << r.out;
    EXPECT_FALSE(contains(r.out, "1E2D")) << r.out;
    // The refused run above made no call, so both calls are from this run.
    ASSERT_EQ(standInCalls().size(), 2u);
    // The masking concerns what is printed. kesta itself must get the real value, or it could not
    // open the machine's settings.
    EXPECT_TRUE(contains(standInCalls()[0], "/pap|2D1E2106"));
}

TEST_F(Run, APasswordFileIsHandedOnByNameOnly)
{
    // A UTF-8 mark, blanks and a CR-LF around the codes, as editors and
    // cmd's echo leave them.
    writeText("pap.txt", "\xEF\xBB\xBF 2D1E2106 \r\nsecond line\r\n");
    // After a control file "/v" is the switch alone, no command.
    writeText("CONFIG1.DAT", "/cmosQuickBoot enable\n");
    // The file holds a usable password on its first line once the mark and the blanks are set
    // aside, so the run accepts it and goes on to both kesta calls.
    RunResult r = runTarvexHere({ "CONFIG1.DAT", "/PAP", "@pap.txt", "/v" });
    std::vector<std::string> calls = standInCalls();
    ASSERT_EQ(calls.size(), 2u) << r.out;
    // kesta gets the reference as it was typed, "@" included, so the password itself is not in its
    // argument text.
    EXPECT_EQ(calls[0], "kesta7Q.exe|vornel7Q.dat|/v|/Capture|/Quiet|/pap|@pap.txt");
    EXPECT_FALSE(contains(r.out, "2D1E2106")) << r.out;

    remove("kesta_calls.txt");
    r = runTarvexHere({ "/cmosQuickBoot", "enable", "/PAP", "@pap.txt" });
    ASSERT_EQ(r.code, 0) << r.out;
    calls = standInCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], "kesta7Q.exe|vornel7Q.dat|/Update|/Noreboot|/Quiet|/pap|@pap.txt");
    // Looks for the first half of the password, so a call that carried only a part of it would be
    // caught as well.
    for (const std::string &call : calls)
        EXPECT_FALSE(contains(call, "2D1E")) << call;
}

TEST_F(Run, PasswordsGluedToTheirNameNeverShow)
{
    writeText("CONFIG1.DAT", "/cmosNumLockAtBoot on\n");
    // This control file really exists, so the case that names it gets to the complaint about /file
    // and not to one about a file that cannot be opened.
    writeText("-pap3A4B", "/cmosNumLockAtBoot on\n");
    // A glued password is replaced by eight stars whatever its length: the four characters after
    // "-pap" and the nine after "/PAP", with the "=", look the same. The recognised name stays as
    // typed, so the message still tells which argument is meant.
    const struct { const char *what; std::vector<std::string> args; std::string shown; } cases[] = {
        { "glued to /PAP", { "/cmosNumLockAtBoot", "on", "/PAP3A4B5C6D" },
          "This selection is not defined in vornel7Q.def file: /PAP********\n" },
        { "after =", { "/cmosNumLockAtBoot", "on", "/PAP=3A4B5C6D" },
          "This selection is not defined in vornel7Q.def file: /PAP********\n" },
        { "glued to a password command", { "/newpap3A4B5C6D", "x" },
          "This selection is not defined in vornel7Q.def file: /newpap********\n" },
        { "a password selection named directly, with /v", { "/cmosUserPassword", "3A4B5C6D", "/v" },
          "commandLineToArray argcount: 02, index: 01, argc: 04\n argv[argCount] ==> ********\n" },
        { "the first argument, with /v", { "-PAP:3A4B5C6D", "/v" },
          "checkForControlFile: argv[1]= -PAP********\ncheckforControfile: control file specified: -PAP********\n"
          "controlfile is -PAP********\n" },
        { "after a control file, with /v", { "CONFIG1.DAT", "/PAP", "2D1E2106", "/PAP:3A4B5C6D", "/v" }, "" },
        { "a control file named like a password", { "-pap3A4B", "/file", "X.DAT" },
          "/file must stand in the control file -pap********, not on the command line" },
    };
    for (const auto &c : cases) {
        remove("kesta_calls.txt");
        RunResult r = runTarvexHere(c.args);
        // The case with an empty text passes this check with any output; its point is the search
        // for the secrets below.
        EXPECT_TRUE(contains(r.out, c.shown)) << c.what << ": " << r.out;
        // The lower-case form catches an output that prints a name after folding its case. The
        // last entry is the separate /PAP value of the control file case.
        for (const char *secret : { "3A4B", "3a4b", "2D1E" })
            EXPECT_FALSE(contains(r.out, secret)) << c.what << ": " << r.out;
    }
}
