// kesta runs in-process against the simulated machine: natively through
// the host backend, under Wine through the simulated driver.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>

#include "failing_replace.h"
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <errno.h>
#include <gtest/gtest.h>

#include "biosservice.h"
#include "cmos_data_file.h"
#include "control.h"
#include "kesta.h"
#include "fake_bios.h"
#include "files.h"
#include "kesta_runner.h"
#include "machine_lock_holder.h"
#include "output_capture.h"

using Args = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

namespace {

// Whole outputs are compared with these texts, so their spaces and line ends matter.
const char kBanner[] = "MORVIK  Version 5.0 \n";
const char kDone[] = "CMOS processing successfully completed...\n\n";
const char kPassword[] = "2D1E2106";
// Ends with a line feed so that further machine lines can be appended to it.
const char kPasswordMachine[] = "password 2D1E2106\n";

// ---- a restart table that records what kesta asked of it ----------------

struct RestartLog {
    // The counts and arguments are what kesta did; answer, privilege and exitResult are what the
    // recording functions hand back. The defaults decline the restart, so a test that sets nothing
    // gets no further than the question.
    int asks = 0;
    std::string text, caption;
    int answer = RESTART_ANSWER_NO;
    int privilegeCalls = 0;
    RestartPrivilege privilege = RESTART_PRIVILEGE_ENABLED;
    int exitCalls = 0;
    uint32_t flags = 0, reason = 0;
    int exitResult = 1;
} g_restart;

// Copies both texts into the record, so that they can be compared after kesta has ended, whatever
// becomes of its buffers.
int recAsk(const char *text, const char *caption)
{
    g_restart.asks++;
    g_restart.text = text;
    g_restart.caption = caption;
    return g_restart.answer;
}
RestartPrivilege recPrivilege(void)
{
    g_restart.privilegeCalls++;
    return g_restart.privilege;
}
int recExit(uint32_t flags, uint32_t reason)
{
    g_restart.exitCalls++;
    g_restart.flags = flags;
    g_restart.reason = reason;
    return g_restart.exitResult;
}
// kestaSetRestart is given the address of this table, so the table must live for as long as it is
// installed; at file scope it outlives the tests.
const RestartOps kRecordingRestart = {recAsk, recPrivilege, recExit};

// ---- a channel that passes requests on and keeps the update requests ----

constexpr size_t kNewPapArea = 184;

// Holds the last update request that watchUpdates saw; count tells whether there was one at all.
// Assigning a new UpdateSeen also clears leaveNewPap, so a test has to set that flag after such a
// reset.
struct UpdateSeen {
    int count = 0;
    uint32_t ebx = 0, ecx = 0;
    Bytes newPapArea;         // image bytes 184-195 as the BIOS received them
    bool leaveNewPap = false; // answer as a BIOS that does not clear them
} g_update;

// The update request as the BIOS received it; with leaveNewPap the answer
// keeps the request area, as a BIOS that does not clear it.
void watchUpdates(FakeBios &spy)
{
    // The hook captures nothing and writes to the global record, so it stays valid for as long as
    // the fake keeps it.
    spy.answered = [](const Request &r, uint8_t *out, uint32_t outLen, uint32_t *) {
        // The size test guarantees the header and the whole data area, so that the copies below
        // stay inside the request. SMI requests of another size are passed over.
        if (r.code != BIOS_IOCTL_SMI || r.in.size() != SMI_SECURITY_IN_SIZE)
            return;
        SmiBuffer b;
        // Copied out as bytes, since the start of the vector's data need not suit the struct's
        // layout rules for direct access.
        memcpy(&b, r.in.data(), sizeof b);
        if (b.EAX != SMI_FUNCTION_WORD(SMI_FN_UPDATE))
            return;
        const uint8_t *area = r.in.data() + SMI_HEADER_SIZE + kNewPapArea;
        g_update.count++;
        g_update.ebx = b.EBX;
        g_update.ecx = b.ECX;
        g_update.newPapArea.assign(area, area + 12);
        // Puts the 12 sent bytes back over what the answer holds there. The output length is
        // checked first, because a smaller answer buffer would be overrun.
        if (g_update.leaveNewPap && outLen >= SMI_SECURITY_IN_SIZE)
            memcpy(out + SMI_HEADER_SIZE + kNewPapArea, area, 12);
    };
}

// ---------------------------------------------------------------------------

class Kesta : public ::testing::Test {
protected:
    // Gives each test a plain machine, empty records and a file name. Both records are globals and
    // would otherwise carry counts over from the test before.
    void SetUp() override
    {
        load("");
        g_restart = RestartLog();
        g_update = UpdateSeen();
        kestaSetRestart(&kRecordingRestart);
        file = scratchName("data");
    }
    // Undoes what a test may have left in the library: the restart table, the fake channel and the
    // changed machine. It runs after a failed ASSERT too, so the tests need no clean-up of their
    // own for these.
    void TearDown() override
    {
        kestaSetRestart(nullptr);
        channel.reset();
        remove(file.c_str());
        // Later tests of other areas meet the machine as the test bed made it.
        simControlLoad("");
    }

    static void load(const std::string &machine)
    {
        // A failing ASSERT leaves this function and not the test that called it: the failure is
        // recorded, but the test body goes on.
        ASSERT_EQ(simControlLoad(machine.c_str()), 0) << machine;
    }
    static SimSnapshot snap()
    {
        SimSnapshot s;
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
        EXPECT_EQ(simControlSnapshot(&s), 0);
        return s;
    }

    KestaRun kesta(Args args) { return kestaWith(file, args); }
    static KestaRun kestaWith(const std::string &name, Args args)
    {
        // kesta takes its first argument as the file name, so the name goes in front of the
        // options that a test lists.
        args.insert(args.begin(), name);
        return runKesta(args);
    }

    // A file captured from the current machine, for update tests.
    Bytes captured(const Args &extra = {})
    {
        // Leaves the capture on disk as well as returning it, so a test can update from the file
        // straight away or write back an edited copy. A machine with a password needs /pap in
        // extra, or the capture ends with 9.
        Args args{"/Capture", "/Quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        KestaRun r = kesta(args);
        EXPECT_EQ(r.code, 0) << r.out;
        return readBytes(file);
    }

    // The library's channel for the rest of the test: the simulated
    // machine seen through the fake, which records every request.
    FakeBios &spy()
    {
        // The old fake must be gone before the next is built. Calling reset with a new object runs
        // the new constructor first and the old destructor after it, which could undo what the new
        // fake has set up.
        channel.reset();
        channel.reset(new FakeBios(FakeBios::NO_HANDLE));
        channel->forwardTo = platformBiosChannel();
        return *channel;
    }

    std::string file;
    std::unique_ptr<FakeBios> channel;
};

// ---- scan-code text ------------------------------------------------------

TEST(KestaHex, DecodesPairsHighNibbleFirst)
{
    // 'G' is 0x47, which gives 0x10. As the high digit it is shifted out of the byte and leaves
    // 0x00; as the low digit it adds 0x10. Text that is not hexadecimal is thus decoded without an
    // error.
    struct Case {
        const char *text;
        Bytes bytes;
    } cases[] = {
        {"2D1E2106", {0x2D, 0x1E, 0x21, 0x06}},
        {"2d1e2106", {0x2D, 0x1E, 0x21, 0x06}},
        {"2D1", {0x2D, 0x10}}, // a lone digit is a high nibble
        {"", {}},
        // Beyond 'F' a character counts its code minus 0x37.
        {"G0", {0x00}},
        {"0G", {0x10}},
        // 26 digits: only the first 24 count, 12 bytes.
        {"0102030405060708090A0B0C0D", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const Case &c : cases) {
        // Room for the 12 bytes that can be decoded and one more, which must keep its 0xAA.
        uint8_t out[13];
        memset(out, 0xAA, sizeof out);
        int n = kestaDecodeHex(c.text, out, (int)sizeof out);
        EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.text;
        EXPECT_EQ(out[n], 0xAA) << c.text << ": wrote past the decoded bytes";
    }
}

// ---- command line and start-up order -------------------------------------

TEST_F(Kesta, UsagePagesWithTheFileNameAlone)
{
    KestaRun r = kesta({});
    EXPECT_EQ(r.code, 1);
    const char *inOrder[] = {
        "\nMORVIK : 5.0  \nUsage:\nMORVIK7Q file_name [/Capture|/Update ] [/Quiet] [/Noreboot] [Pap] [/Man] [/Ski]\n\n",
        "         [/Pap XXXX]    : XX is the keyboard scan code in hex\n",
        "         [/Ski]         : Skip updating required CMOS values\n\n",
        "Example2: MORVIK7Q CONFIG1.DAT /CAPTURE /PAP 2D1E2106 \n   Same as Example1 with a password of WEN3\n\n",
        "\n\nPRESS ANY KEY TO CONTINUE\n\n RETURN CODES:                            \n",
        "        2 - not a Desktop machine\n        3 - wrong level of BIOS on machine\n"
        "            (only applicable for UPDATE )\n",
        "        5 - Checksum of file did not compare. \n            ( The file has been modified. )\n",
        "        9 - Password missing or incorrect\n"
        "       13 - Another run holds the machine (nothing was done)\n"
        "       14 - CMOS left partly written by a failed update\n"
        "       15 - Data file asks for a new password without /newpap\n",
    };
    size_t at = 0;
    for (const char *piece : inOrder) {
        size_t found = r.out.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << r.out;
        at = found + strlen(piece);
    }
    EXPECT_EQ(at, r.out.size()) << "nothing follows the code 15 line";
    EXPECT_EQ(snap().requestCount, 0u) << "the usage pages come before the driver";
}

TEST_F(Kesta, CommandLinesThatEndWithCodeOne)
{
    const std::string missing = std::string(kBanner) + "\nMissing parameter: /CAPTURE or /UPDATE.\n";
    const std::string firstParam = std::string(kBanner) + "First parameter MUST be a file_name.\n";
    // An empty text means that /Quiet or /q held the message back, banner included; the code is 1
    // all the same. In the last case the first argument would select update if it were read as an
    // option.
    struct Case {
        Args args; // file name not added
        std::string out;
    } cases[] = {
        {{"/Capture", "data.dat"}, firstParam},
        {{"-x", "data.dat"}, firstParam},
        {{"-x", "data.dat", "/q"}, ""},
        {{"data.dat", "/Quiet"}, ""},
        {{"data.dat", "/Noreboot", "/Ski", "/Man"}, missing},
        // The file name never counts as an option.
        {{"/u", "/Quiet", "/q"}, ""},
    };
    for (const Case &c : cases) {
        KestaRun r = runKesta(c.args);
        EXPECT_EQ(r.code, 1) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
    KestaRun r = runKesta({"data.dat", "/Quiet", "/verbose"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.out, "argc is 4\nargv[0] kesta7Q.exe\nargv[1] data.dat\nargv[2] /Quiet\n")) << r.out;
    EXPECT_TRUE(contains(r.out, missing)) << "verbose clears quiet";
}

TEST_F(Kesta, TwoCharacterOptionsSelectTheMode)
{
    // The first letter after / or - decides and its case does not matter, so /cx captures. When
    // both modes are given, update wins in either order.
    struct Case {
        Args args;
        bool update;
    } cases[] = {
        {{"/Capture"}, false}, {{"-c"}, false},         {{"/cx"}, false},
        {{"/Update"}, true},   {{"-U"}, true},          {{"/Capture", "/Update"}, true},
        {{"/Update", "/Capture"}, true},
    };
    for (const Case &c : cases) {
        // A missing data file tells the two modes apart: update cannot read it and ends with 4,
        // while capture creates it.
        remove(file.c_str());
        KestaRun r = kesta(c.args);
        if (c.update) {
            EXPECT_EQ(r.code, 4) << c.args[0];
            EXPECT_EQ(r.out, std::string(kBanner) + "\nCould not open File :  " + file + "  for reading. \n");
        } else {
            EXPECT_EQ(r.code, 0) << c.args[0];
            EXPECT_EQ(readBytes(file).size(), cmosfile::kBaseRecordSize);
        }
    }
}

TEST_F(Kesta, DriverThatCannotBeOpenedEndsWithNine)
{
    // The fake refuses the open, so both runs end before the banner is printed. /Quiet changes the
    // text and not the code.
    spy().openFails = true;
    KestaRun r = kesta({"/Capture"});
    EXPECT_EQ(r.code, 9);
    EXPECT_EQ(r.out, "Unable to get BIOS driver handle \nErrorCode ==> 00000002 \n");
    r = kesta({"/Capture", "/Quiet"});
    EXPECT_EQ(r.code, 9);
    EXPECT_EQ(r.out, "");
}

TEST_F(Kesta, MachineChecksBeforeTheDataFile)
{
    // The machine gives no version, names another build, or names this build in lower case, which
    // passes because case is ignored there. The first ends before the banner is printed, the
    // second after it.
    struct Case {
        const char *machine;
        int code;
        std::string out;
    } cases[] = {
        {"fault smbios-empty\n", 10, "Unable to obtain BIOS VPD \n"},
        {"bios 8AKT24AUS-1.07\n", 2,
         std::string(kBanner) + "\nThis program only supports machines with BIOS build 7Q.\n"},
        {"bios 7qKT24AUS-1.07\n", 0, std::string(kBanner) + kDone},
    };
    for (const Case &c : cases) {
        load(c.machine);
        // A file left by the case before would spoil the check that a data file exists exactly
        // when the code is 0.
        remove(file.c_str());
        KestaRun r = kesta({"/Capture"});
        EXPECT_EQ(r.code, c.code) << c.machine;
        EXPECT_EQ(r.out, c.out) << c.machine;
        EXPECT_EQ(fileExists(file), c.code == 0) << c.machine;
    }
}

TEST_F(Kesta, OtherBuildEndsWithTwoEvenWhenTheFileMatches)
{
    Bytes f = captured();
    // Makes the file agree with the other machine, so the refusal can come from nothing but the
    // build check. /Man does not lift that check, and no location is written.
    memcpy(&f[cmosfile::kBiosIdOffset], "8AKT24AUS", 9);
    writeBytes(file, f);
    load("bios 8AKT24AUS-1.07\n");
    KestaRun r = kesta({"/Update", "/Noreboot", "/Man"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(snap().cmosWrites, 0u);
}

// ---- the password gate ----------------------------------------------------

TEST_F(Kesta, PasswordGate)
{
    const std::string ok = std::string(kBanner) + kDone;
    // Options are matched by their first four characters with a leading slash and in either case,
    // so /papers works and -pap does not. Of several /pap the first is checked: the right value
    // followed by FFFF passes, the reverse fails. A /pap at the end has no value and counts as
    // none.
    struct Case {
        Args args;
        int code;
        std::string out;
    } cases[] = {
        {{"/Capture"}, 9, "Password required\n"},
        {{"/Capture", "/q"}, 9, ""},
        {{"/Capture", "/pap", kPassword}, 0, ok},
        {{"/Capture", "/PAP", "2d1e2106"}, 0, ok},
        {{"/Capture", "/papers", kPassword}, 0, ok},
        {{"/Capture", "-pap", kPassword}, 9, "Password required\n"},
        {{"/Capture", "/pap", "2D1E2107"}, 9, "Incorrect or missing password."},
        {{"/Capture", "/pap", kPassword, "/pap", "FFFF"}, 0, ok},
        {{"/Capture", "/pap", "FFFF", "/pap", kPassword}, 9, "Incorrect or missing password."},
        {{"/Capture", "/pap"}, 9, "Password required\n"},
    };
    for (const Case &c : cases) {
        load(kPasswordMachine);
        KestaRun r = kesta(c.args);
        std::string label = c.args.size() > 2 ? c.args[2] : c.args.back();
        EXPECT_EQ(r.code, c.code) << label;
        EXPECT_EQ(r.out, c.out) << label;
    }
    // A check the BIOS never answered is no pass, even with the right value.
    load(std::string(kPasswordMachine) + "fault refuse-smi 05 1\n");
    KestaRun refused = kesta({"/Capture", "/pap", kPassword});
    EXPECT_EQ(refused.code, 9);
    EXPECT_EQ(refused.out, "Incorrect or missing password.");
    // Without a password installed, /pap is not looked at.
    load("");
    // The value zz would be refused if it were checked, so code 0 shows that the gate passed it
    // over.
    EXPECT_EQ(kesta({"/Capture", "/pap", "zz"}).code, 0);
}

// A hash chain broken by a program outside (answered 0x8301 at its third
// request) is tried once more; broken again, the run ends and no request
// carries the unhashed codes.
TEST_F(Kesta, ABrokenHashChainEndsTheRunBeforeTheCodesGoAnywhere)
{
    const std::string ok = std::string(kBanner) + kDone;
    struct Case {
        const char *what;
        Args args;
        std::vector<int> broken; // chains (1-based, in the run's order) broken
        int code;
        std::string out;
    } cases[] = {
        {"gate, broken once", {"/Capture", "/pap", kPassword}, {1}, 0, ok},
        {"gate, broken twice", {"/Capture", "/pap", kPassword}, {1, 2}, 9,
         "The BIOS could not hash the password (00008301); it was not checked.\n"},
        {"update, broken once", {"/Update", "/Noreboot", "/pap", kPassword}, {2}, 0, ok},
        {"update, broken twice", {"/Update", "/Noreboot", "/pap", kPassword}, {2, 3}, 12,
         std::string(kBanner) + "The BIOS could not hash the password (00008301); nothing was written.\n"},
    };
    load(kPasswordMachine);
    const Bytes f = captured({"/pap", kPassword});
    static int chain;
    static int step;
    static std::vector<int> broken;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(kPasswordMachine);
        writeBytes(file, f);
        chain = step = 0;
        broken = c.broken;
        FakeBios &bios = spy();
        bios.answered = [](const Request &r, uint8_t *out, uint32_t, uint32_t *) {
            if (r.code != BIOS_IOCTL_SMI || r.in.size() != SMI_HEADER_SIZE ||
                le32(r.in, 0) != SMI_FUNCTION_WORD(SMI_FN_HASH_PAP))
                return;
            if (le32(r.in, 16) == 0)
                chain++, step = 0;
            if (++step == 3 && std::find(broken.begin(), broken.end(), chain) != broken.end())
                putLe32(out, SMI_HASH_CHAIN_BROKEN);
        };
        SimSnapshot before = snap();
        KestaRun r = kesta(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        if (c.code == 0)
            continue;
        // Nothing after the hash: no check, no update, no write.
        for (const Request &q : bios.requests) {
            if (q.code != BIOS_IOCTL_SMI)
                continue;
            uint32_t eax = le32(q.in, 0);
            EXPECT_NE(eax, SMI_FUNCTION_WORD(SMI_FN_UPDATE));
            if (c.code == 9) {
                EXPECT_NE(eax, SMI_FUNCTION_WORD(SMI_FN_CHECK_PAP));
            }
        }
        EXPECT_EQ(snap().cmosWrites, before.cmosWrites);
        EXPECT_EQ(readBytes(file), f);
    }
}

TEST_F(Kesta, APasswordFileTakesThePlaceOfTheValue)
{
    ScratchFolder here("Kesta_PasswordFile");
    writeText("pap.txt", "2D1E2106\r\n");
    writeText("wrong.txt", "2D1E2107\n");
    writeText("empty.txt", "");
    writeText("words.txt", "WEN3\n");
    // As Windows PowerShell 5.1 writes a file: UTF-16LE with its mark.
    writeBytes("wide.txt", Bytes{0xFF, 0xFE, '2', 0, 'D', 0, '1', 0, 'E', 0, '2', 0, '1', 0, '0', 0, '6', 0, '\r', 0,
                                 '\n', 0});
    makeFolder("folder");
#ifndef _WIN32
    // Opened for reading, a pipe without a writer would wait for one.
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
#endif
    const std::string ok = std::string(kBanner) + kDone;
    const std::string malformed =
        "does not hold a password on its first line: 1 to 12 scan codes, each two hexadecimal digits.\n";
    const struct { Args args; int code; std::string out; } cases[] = {
        {{"/Capture", "/pap", "@pap.txt"}, 0, ok},
        {{"/Capture", "/pap", "@wrong.txt"}, 9, "Incorrect or missing password."},
        {{"/Capture", "/pap", "@missing.txt"}, 9,
         std::string("The password file missing.txt could not be read: ") + strerror(ENOENT) + ".\n"},
        {{"/Capture", "/pap", "@empty.txt"}, 9,
         "The password file empty.txt is empty: its first line must hold the password.\n"},
        {{"/Capture", "/pap", "@words.txt"}, 9, "The password file words.txt " + malformed},
        {{"/Capture", "/pap", "@"}, 9, ""},  // no name: the system's words
        {{"/Capture", "/pap", "@folder"}, 9, ""},
        {{"/Capture", "/q", "/pap", "@missing.txt"}, 9, "-"},
        {{"/Capture", "/pap", "@wide.txt"}, 0, ok},
#ifndef _WIN32
        {{"/Capture", "/pap", "@pipe"}, 9,
         "The password file pipe is not a regular file (a pipe or a device, say), so it was not read.\n"},
        {{"/Capture", "/pap", "@/dev/tty"}, 9,
         "The password file /dev/tty is not a regular file (a pipe or a device, say), so it was not read.\n"},
#endif
    };
    for (const auto &c : cases) {
        load(kPasswordMachine);
        KestaRun r = kestaWith("data.dat", c.args);
        EXPECT_EQ(r.code, c.code) << c.args.back();
        if (c.out == "-")
            EXPECT_EQ(r.out, "") << c.args.back();
        else if (c.out.empty())
            EXPECT_TRUE(contains(r.out, "could not be read: ")) << r.out;
        else
            EXPECT_EQ(r.out, c.out) << c.args.back();
    }
    // Without a password installed the gate reads no /pap at all.
    load("");
    EXPECT_EQ(kestaWith("data.dat", {"/Capture", "/pap", "@missing.txt"}).code, 0);

    // The update hashes the last one from its file, as it would the value.
    watchUpdates(spy());
    load(kPasswordMachine);
    ASSERT_EQ(kestaWith("data.dat", {"/Capture", "/pap", "@pap.txt"}).code, 0);
    KestaRun typed = kestaWith("data.dat", {"/Update", "/Noreboot", "/pap", kPassword});
    ASSERT_EQ(typed.code, 0) << typed.out;
    UpdateSeen byValue = g_update;
    ASSERT_EQ(simControlRestart(), 0);
    g_update = UpdateSeen();
    KestaRun fromFile = kestaWith("data.dat", {"/Update", "/Noreboot", "/pap", kPassword, "/pap", "@pap.txt", "/v"});
    ASSERT_EQ(fromFile.code, 0) << fromFile.out;
    EXPECT_EQ(g_update.count, 1);
    EXPECT_EQ(g_update.ebx, byValue.ebx);
    EXPECT_EQ(g_update.ecx, byValue.ecx);
    EXPECT_TRUE(contains(fromFile.out, "argv[7] ********\n")) << fromFile.out;
    ASSERT_EQ(simControlRestart(), 0);
    uint32_t writes = snap().cmosWrites;
    KestaRun missing = kestaWith("data.dat", {"/Update", "/Noreboot", "/pap", kPassword, "/pap", "@missing.txt"});
    EXPECT_EQ(missing.code, 9) << missing.out;
    EXPECT_EQ(snap().cmosWrites, writes);
}

// The gate and the update take one reading of the file: a file changed in
// between (or one that gives its text once) cannot make them disagree.
TEST_F(Kesta, APasswordFileIsReadOncePerRun)
{
    ScratchFolder here("Kesta_PasswordFileOnce");
    load(kPasswordMachine);
    writeText("pap.txt", "2D1E2106\n");
    ASSERT_EQ(kestaWith("data.dat", {"/Capture", "/Quiet", "/pap", "@pap.txt"}).code, 0);
    // Right after the gate's check the file says something else.
    int checks = 0;
    spy().answered = [&](const Request &r, uint8_t *, uint32_t, uint32_t *) {
        if (r.code == BIOS_IOCTL_SMI && r.in.size() >= 4 && le32(r.in, 0) == SMI_FUNCTION_WORD(SMI_FN_CHECK_PAP)) {
            checks++;
            writeText("pap.txt", "2D1E2107\n");
        }
    };
    KestaRun r = kestaWith("data.dat", {"/Update", "/Noreboot", "/pap", "@pap.txt"});
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(r.code, 0) << "the update hashed what the gate checked\n" << r.out;
    channel.reset();
}

TEST_F(Kesta, APasswordGluedToItsOptionIsMaskedWithTheArgumentAfterIt)
{
    // Masking goes by the start of the option. What is glued to it is hidden, and the argument
    // after it as well, even /Quiet in argv[7], because the next argument could have been meant as
    // the value.
    KestaRun r = kesta({"/Capture", "/v", "/pap3A4B5C6D", "7E7F", "-NEWPAP=1E1E", "/Quiet"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "argv[4] /pap********\nargv[5] ********\nargv[6] -NEWPAP********\n"
                                "argv[7] ********\n"))
        << r.out;
    for (const char *secret : {"3A4B", "7E7F", "1E1E"})
        EXPECT_FALSE(contains(r.out, secret)) << secret;
}

// ---- capture --------------------------------------------------------------

TEST_F(Kesta, CaptureWritesTheBaseRecord)
{
    SimSnapshot before = snap();
    KestaRun r = kesta({"/Capture"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string(kBanner) + kDone);
    Bytes f = readBytes(file);
    // 256 bytes of CMOS image, 10 of BIOS id, 1 single byte, 8 of creator tag and 32 of secure
    // data make 307.
    ASSERT_EQ(f.size(), 307u);
    // The image proper starts at location 0x10. The 16 bytes before it are stored as zeros, and an
    // update does not write them back.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 16), Bytes(16, 0));
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 256), Bytes(before.cmos + 16, before.cmos + 256));
    // Nine characters of the version and a closing zero; the explicit length keeps that zero in
    // the comparison.
    EXPECT_EQ(std::string(f.begin() + 256, f.begin() + 266), std::string("7QKT24AUS\0", 10));
    EXPECT_EQ(f[266], 0x06);
    EXPECT_EQ(std::string(f.begin() + 267, f.begin() + 275), "MORVIK7Q");
    EXPECT_EQ(Bytes(f.begin() + 275, f.end()), Bytes(before.secure, before.secure + 32));
    SimSnapshot after = snap();
    EXPECT_EQ(after.cmosWrites, 0u);
    EXPECT_EQ(memcmp(after.cmos, before.cmos, 256), 0);
    EXPECT_EQ(g_restart.asks, 0) << "a capture never offers a restart";
}

TEST_F(Kesta, CaptureOfAShortVersionString)
{
    load("bios 7Q1\n");
    Bytes f = captured();
    ASSERT_EQ(f.size(), 307u);
    // Three characters and seven zeros: a short version is padded, so no leftover bytes reach the
    // file.
    EXPECT_EQ(std::string(f.begin() + 256, f.begin() + 266), std::string("7Q1\0\0\0\0\0\0\0", 10));
}

// What a failed capture must leave: the data file as it was (or none), and
// no file of its own.
bool leftovers(const std::string &file)
{
    // Looks for the names from .0.ks~ to .15.ks~, since the number that a capture used is not
    // known here.
    for (int n = 0; n < 16; n++)
        if (fileExists(file + "." + std::to_string(n) + ".ks~"))
            return true;
    return false;
}

TEST_F(Kesta, FailedCapturesEndWithSevenAndKeepTheDataFile)
{
    // Reading starts at location 0x10, so the count of the failing read gives the location: the
    // fifth is 0x14, and the 240th is 0x10 + 239 = 0xFF, the last one.
    struct Case {
        const char *machine;
        std::string why;
    } cases[] = {
        // Without the BIOS's answer the boot sequences would be zero.
        {"fault refuse-smi 08 1\n", "the BIOS did not answer"},
        {"fault refuse read-cmos 1\n", "CMOS location 10"},
        {"fault refuse read-cmos 5 10\n", "CMOS location 14"},
        {"fault refuse read-cmos 240\n", "CMOS location ff"},
        // Answered, but with no byte: nothing was read.
        {"fault cmos-read-short 45\n", "CMOS location 45"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.machine);
        // The good capture comes from a plain machine, so that there is an old file to keep; the
        // failing machine is loaded after it.
        load("");
        const Bytes old = captured();
        load(c.machine);
        KestaRun r = kesta({"/Capture"});
        EXPECT_EQ(r.code, 7);
        EXPECT_EQ(r.out, std::string(kBanner) + "\nSecure information could not be read: " + c.why +
                             ".\nThe data file " + file + " was left as it was.\n");
        EXPECT_EQ(readBytes(file), old);
        EXPECT_FALSE(leftovers(file));

        remove(file.c_str());
        // Loading again arms the fault anew, as the run above may have used it up. This time there
        // is no old file that could stand in for a missing one.
        load(c.machine);
        EXPECT_EQ(kesta({"/Capture", "/Quiet"}).code, 7);
        EXPECT_FALSE(fileExists(file)) << "no file is better than a wrong one";
        EXPECT_FALSE(leftovers(file));
    }
}

TEST_F(Kesta, ACaptureThatCannotBeStoredEndsWithFourAndKeepsTheDataFile)
{
    const Bytes old = captured();
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    KestaRun r = kesta({"/Capture"});
    chmod(file.c_str(), 0644);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, std::string(kBanner) + "\nCould not STORE file :  " + file +
                         "  (it is read-only).\nThe data file " + file + " was left as it was.\n");
    EXPECT_EQ(readBytes(file), old);
    EXPECT_FALSE(leftovers(file));
#ifndef _WIN32
    // A full disk: the file grows no further than 100 bytes.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 100;
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    r = kesta({"/Capture"});
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, std::string(kBanner) + "\nCould not STORE file :  " + file + " \nThe data file " + file +
                         " was left as it was.\n");
    EXPECT_EQ(readBytes(file), old);
    EXPECT_FALSE(leftovers(file));

    // A link planted at the first temporary name is never written through.
    const std::string victim = scratchName("victim");
    writeText(victim, "keep");
    ASSERT_EQ(symlink(victim.c_str(), (file + ".0.ks~").c_str()), 0);
    r = kesta({"/Capture", "/Quiet"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(readText(victim), "keep");
    EXPECT_EQ(readBytes(file).size(), cmosfile::kBaseRecordSize);
    remove((file + ".0.ks~").c_str());
    remove(victim.c_str());
#endif
}

#ifdef _WIN32
// A replace that can neither finish nor be undone (Windows' ReplaceFile
// failing with 1177, no move let through): both copies stay, under the
// names the message gives, and the next capture leaves them there.
TEST_F(Kesta, ACaptureThatIsStrandedKeepsBothCopiesWhereTheNextCaptureLeavesThem)
{
    const Bytes old = captured();
    KestaRun r;
    {
        failing_replace::Failing failing(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 2);
        r = kesta({"/Capture"});
    }
    EXPECT_EQ(r.code, 4);
    const std::string opening = std::string(kBanner) + "\nCould not STORE file :  " + file + " : the capture is kept in ";
    ASSERT_EQ(r.out.compare(0, opening.size(), opening), 0) << r.out;
    size_t comma = r.out.find(", the previous file in ", opening.size());
    ASSERT_NE(comma, std::string::npos) << r.out;
    const std::string keptCapture = r.out.substr(opening.size(), comma - opening.size());
    size_t from = comma + strlen(", the previous file in ");
    const std::string keptOld = r.out.substr(from, r.out.find('\n', from) - from);
    EXPECT_EQ(keptCapture.compare(0, file.size() + 6, file + ".kept-"), 0) << keptCapture;
    EXPECT_EQ(keptCapture.substr(keptCapture.size() - 6), ".0.ks~");
    EXPECT_EQ(keptOld.compare(0, file.size() + 6, file + ".kept-"), 0) << keptOld;
    EXPECT_EQ(keptOld.substr(keptOld.size() - 5), ".old~");
    EXPECT_EQ(readBytes(keptOld), old);
    EXPECT_EQ(readBytes(keptCapture).size(), cmosfile::kBaseRecordSize);
    EXPECT_FALSE(fileExists(file));
    EXPECT_FALSE(leftovers(file));

    // Leftovers of a killed capture at the names captures take back: the
    // temporary at once, the backup name at the first replace of a file.
    writeText(file + ".0.ks~", "killed");
    writeText(file + ".old~", "killed");
    for (int run = 0; run < 2; run++)
        EXPECT_EQ(kesta({"/Capture", "/Quiet"}).code, 0);
    EXPECT_EQ(readBytes(file).size(), cmosfile::kBaseRecordSize);
    EXPECT_FALSE(leftovers(file));
    EXPECT_FALSE(fileExists(file + ".old~"));
    EXPECT_EQ(readBytes(keptOld), old);
    EXPECT_EQ(readBytes(keptCapture).size(), cmosfile::kBaseRecordSize);
    remove(keptOld.c_str());
    remove(keptCapture.c_str());
}
#endif

TEST_F(Kesta, CaptureIntoAFileThatCannotBeCreated)
{
    // The message names the temporary file and the system's reason.
    KestaRun r = kestaWith("no_such_folder/x.dat", {"/Capture"});
    EXPECT_EQ(r.code, 4);
    const std::string named = std::string(kBanner) + "\nCould not open File :  no_such_folder/x.dat for writing: its "
                                                     "temporary file no_such_folder/x.dat.0.ks~ could not be created. ";
    ASSERT_EQ(r.out.compare(0, named.size(), named), 0) << r.out;
    // The system's words differ between platforms, so the check asks just for some text after the
    // fixed part. "Success" in it would mean that the error number was lost before the message was
    // made.
    EXPECT_GT(r.out.size(), named.size() + 3) << r.out;
    EXPECT_EQ(r.out.find("Success"), std::string::npos) << r.out;

    // A data-file name whose temporary name cannot fit in a folder entry.
    const std::string probe = scratchName("L");
    // Measures how much scratchName adds to a name. With that the long name gets a last part of
    // 252 characters, which fits a folder entry of 255, while the six characters of .0.ks~ bring
    // it to 258.
    const size_t probeLast = probe.size() - (probe.find_last_of("/\\") + 1);
    const std::string longName = scratchName(std::string(252 - probeLast + 1, 'L'));
    const std::string last = longName.substr(longName.find_last_of("/\\") + 1);
    ASSERT_LE(last.size(), 255u);
    ASSERT_GT(last.size() + 6, 255u);
    r = kestaWith(longName, {"/Capture"});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, std::string(kBanner) + "\nCould not open File :  " + longName +
                         " for writing: the name of its temporary file " + longName +
                         ".0.ks~ would be longer than 255 characters.\n");
}

TEST_F(Kesta, TemporaryFilesOfKilledCapturesAreTakenBack)
{
    const Bytes old = captured();
    // What 16 killed captures leave behind, and a link at the first name.
    for (int n = 0; n < 16; n++)
        writeText(file + "." + std::to_string(n) + ".ks~", "partial");
    const std::string victim = scratchName("victim");
    writeText(victim, "keep");
    // The first of the 16 files makes way for a link where the platform has them, so that the
    // clean-up must remove the link itself and leave its target alone.
    remove((file + ".0.ks~").c_str());
#ifndef _WIN32
    ASSERT_EQ(symlink(victim.c_str(), (file + ".0.ks~").c_str()), 0);
#else
    writeText(file + ".0.ks~", "partial");
#endif
    // Changes one location, so that the new data file can be told from the old one.
    load("cmos 45 5A\n");
    KestaRun r = kesta({"/Capture", "/Quiet"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(readBytes(file).at(0x45), 0x5A);
    EXPECT_EQ(readText(victim), "keep");
    EXPECT_FALSE(leftovers(file));
    remove(victim.c_str());
    // The next capture meets a clean folder and its own name free.
    EXPECT_EQ(kesta({"/Capture", "/Quiet"}).code, 0);
    EXPECT_NE(readBytes(file), old);
}

// ---- update: the data-file checks ----------------------------------------

TEST_F(Kesta, DataFileChecksRefuseBeforeAnyWrite)
{
    const Bytes good = captured();
    // Returns a copy of the good file with text laid over it at offset. The closing zero is left
    // out, so nothing beyond the named field changes.
    auto with = [&](size_t offset, const char *text) {
        Bytes f = good;
        memcpy(&f[offset], text, strlen(text));
        return f;
    };
    const std::string tagLines = "The data file  " + file + "  was created by another program.\n"
                                 "The data file must be created by THIS program.\n";
    const std::string levelLines = "The FLASH level of this machine is NOT the same as the data file " + file +
                                   " \nThe FLASH (BIOS) must be the same level.\n";
    // The tag is checked first: a file wrong in both ways is another program's.
    Bytes tagAndLevel = with(256, "7QKT25AUS");
    memcpy(&tagAndLevel[267], "MORVIK7R", 8);
    const std::string idLines = "The FLASH ID of this machine is NOT the same as the data file " + file +
                                " \nThe FLASH (BIOS) must be the same ID.\n";
    struct Case {
        const char *what;
        Bytes data;
        // Set in two cases, which show that /Man lifts neither the tag check nor the build id
        // check.
        bool man;
        int code;
        std::string lines;
    } cases[] = {
        {"tag in other case", with(267, "morvik7Q"), false, 6, tagLines},
        {"tag of other build", with(267, "MORVIK7R"), true, 6, tagLines},
        {"other level", with(256, "7QKT25AUS"), false, 3, levelLines},
        {"other build id with /Man", with(256, "7RKT24AUS"), true, 3, idLines},
        {"tag and level both wrong", tagAndLevel, false, 6, tagLines},
        {"one byte short", Bytes(good.begin(), good.end() - 1), false, 4,
         "\nFile :  " + file + "  holds 306 bytes, not a CMOS data file of 307. \n"},
        {"empty", Bytes(), false, 4, "\nFile :  " + file + "  holds 0 bytes, not a CMOS data file of 307. \n"},
    };
    for (const Case &c : cases) {
        writeBytes(file, c.data);
        Args args{"/Update", "/Noreboot"};
        if (c.man)
            args.push_back("/Man");
        KestaRun r = kesta(args);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.out, kBanner + c.lines) << c.what;
        SimSnapshot s = snap();
        EXPECT_EQ(s.cmosWrites, 0u) << c.what;
        // The refusal must come before the update request and not just before the first write,
        // since a request that the BIOS takes uses up the one update of this boot.
        EXPECT_EQ(s.updatesThisBoot, 0u) << c.what;
        // Where the system refuses to delete an open file, this shows a handle that was not closed
        // on the failing way out.
        EXPECT_EQ(remove(file.c_str()), 0) << c.what << ": the data file was left open";
    }
}

TEST_F(Kesta, ManLetsAnotherLevelOfTheSameBuildPass)
{
    Bytes f = captured();
    // The level digits change, while the build in the first two characters still matches. The
    // first run is refused before the update request, so the second can update without a restart
    // in between.
    memcpy(&f[cmosfile::kBiosIdOffset], "7QKT25AUS", 9);
    writeBytes(file, f);
    EXPECT_EQ(kesta({"/Update", "/Noreboot", "/Quiet"}).code, 3);
    KestaRun r = kesta({"/Update", "/Noreboot", "/Man"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, std::string(kBanner) + kDone);
}

TEST_F(Kesta, VerboseShowsTheBiosIdPairsUpToTheFirstDifference)
{
    Bytes f = captured();
    // Index 4 of 7QKT24AUS holds the 2. The listing prints the file's character first, so "9 2" is
    // the last pair and the comparison ends there.
    f[cmosfile::kBiosIdOffset + 4] = '9';
    writeBytes(file, f);
    KestaRun r = kesta({"/Update", "/Noreboot", "/v"});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(contains(r.out, "7 7 \nQ Q \nK K \nT T \n9 2 \nThe FLASH level")) << r.out;
}

TEST_F(Kesta, LongerFileUpdatesFromItsFirst307Bytes)
{
    Bytes f = captured();
    // Bytes after the record are accepted and ignored, whereas a file that is one byte short is
    // refused.
    f.resize(400, 0xEE);
    writeBytes(file, f);
    EXPECT_EQ(kesta({"/Update", "/Noreboot"}).code, 0);
}

// ---- update: the procedure -------------------------------------------------

TEST_F(Kesta, UpdateWritesTheFileIntoCmosWithFreshCheckValues)
{
    SimSnapshot before = snap();
    Bytes f = captured();
    // Changed bytes make the check values stored in the file stale, so the checksum and CRC checks
    // below pass only if the update computes them anew.
    f[0x45] ^= 0xFF;
    f[0x4F] ^= 0xFF;
    f[0xA3] ^= 0x0F;
    f[0x05] = 0x77; // bytes 0-15 are never written
    f[cmosfile::kBootSeqOffset] = 0x04;
    writeBytes(file, f);

    KestaRun r = kesta({"/Update", "/Noreboot"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, std::string(kBanner) + kDone);
    SimSnapshot s = snap();
    // Locations 0x10 to 0xFF: 256 - 16 = 240 writes.
    EXPECT_EQ(s.cmosWrites, 240u);
    EXPECT_EQ(s.cmos[0x45], f[0x45]);
    EXPECT_EQ(s.cmos[0x4F], f[0x4F]);
    EXPECT_EQ(s.cmos[0xA3], f[0xA3]);
    EXPECT_EQ(s.cmos[0x05], before.cmos[0x05]);
    EXPECT_TRUE(s.cmosChecksumOk);
    EXPECT_TRUE(s.nvramCrcOk);
    EXPECT_EQ(s.updatesThisBoot, 1u);
    EXPECT_EQ(g_restart.asks, 0);
    EXPECT_EQ(g_update.count, 0) << "default channel in use";
}

TEST_F(Kesta, SkiLeavesLocation4FAndACrcThatMatchesIt)
{
    // Bit 0x278 is 632, and 632 / 8 = 79 = 0x4F, so the second machine counts this location in its
    // CRC. /Ski keeps the machine's own value there, so the CRC has to be computed over that value
    // and not over the one in the file.
    const struct { const char *what, *machine; } cases[] = {
        { "plain machine", "" },
        // 0x4F under the CRC: a field of 8 bits at bit 0x278.
        { "0x4F under the CRC", "nvram 10 278 8\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        load(c.machine);
        SimSnapshot before = snap();
        Bytes f = captured();
        f[0x4F] ^= 0xFF;
        f[0x50] ^= 0xFF;
        writeBytes(file, f);
        ASSERT_EQ(kesta({"/Update", "/Noreboot", "/Ski"}).code, 0);
        SimSnapshot s = snap();
        // One write fewer than the 240 of a full update.
        EXPECT_EQ(s.cmosWrites, 239u);
        EXPECT_EQ(s.cmos[0x4F], before.cmos[0x4F]);
        EXPECT_EQ(s.cmos[0x50], f[0x50]);
        EXPECT_TRUE(s.nvramCrcOk);
        EXPECT_TRUE(s.cmosChecksumOk);
    }
}

TEST_F(Kesta, AFailedCmosWriteSetsBackWhatWasWritten)
{
    const std::string biosPart = "The BIOS's own part of the update (it took the update request, one per boot)\n"
                                 "cannot be undone.\n";
    const std::string undone = "The CMOS locations written before it were set back to their old values.\n" + biosPart;
    const std::string notSetBack = "CMOS location 10 could not be set back to its old value.\n"
                                   "CMOS location 11 could not be set back to its old value.\n"
                                   "CMOS location 12 could not be set back to its old value.\n"
                                   "CMOS location 13 could not be set back to its old value.\n";
    const std::string partly = "CMOS is left partly written: some locations hold the new settings, the others the old.\n";
    struct Case {
        const char *machine;
        Args extra;
        // The location named in the message. Writing starts at 0x10, so a fault at the fifth write
        // hits 0x14 and leaves four locations to set back. A fault at write 215 hits 0x10 + 214 =
        // 0xE6, when six password locations already hold new values.
        unsigned failing;
        // Empty means that the output is checked in parts instead of as a whole.
        std::string lines; // after "updateCMOS failed" and the failing location
        int code;
    } cases[] = {
        // Nothing was written before the first location: nothing to set back.
        {"fault cmos-write 10\n", {}, 0x10, "No CMOS location had been written before it; CMOS is as it was.\n" + biosPart, 12},
        {"fault cmos-write 80\n", {}, 0x80, undone, 12},
        {"fault cmos-write 9E\n", {}, 0x9E, undone, 12}, // the NVRAM CRC item
        // The fifth write fails and so does every one after it: 0x10 keeps
        // the file's value.
        {"fault refuse write-cmos 5 0\n", {}, 0x14,
         notSetBack + partly +
             "Restart and update again from a good data file; if the machine does not start,\n"
             "use the board's CMOS-clear procedure.\n" + biosPart,
         14},
        // 0xE0-0xE5 hold the new password's stored form, 0xE6 the old one.
        {"password 3A4B\nfault refuse write-cmos 215 0\n", {"/pap", "3A4B", "/newpap", "5C6D"}, 0xE6, "", 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.machine);
        Args pap;
        if (!c.extra.empty())
            pap = {c.extra[0], c.extra[1]};
        // Takes the machine text up to the word "fault". The capture needs the password line, if
        // there is one, but must not meet the fault.
        load(std::string(c.machine).substr(0, std::string(c.machine).find("fault")));
        Bytes f = captured(pap);
        load(c.machine);
        SimSnapshot before = snap();
        // The flipped bytes make old and new contents differ, so a location that was not set back
        // shows up in the comparison with before.
        for (unsigned loc : {0x10u, 0x14u, 0x45u, 0x7Fu, 0x80u, 0x90u})
            f[loc] ^= 0xFF;
        writeBytes(file, f);
        Args args{"/Update", "/Noreboot"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        KestaRun r = kesta(args);
        EXPECT_EQ(r.code, c.code);
        char failed[64];
        snprintf(failed, sizeof failed, "CMOS location %02x could not be written.\n", c.failing);
        if (!c.lines.empty()) {
            EXPECT_EQ(r.out, std::string(kBanner) + "updateCMOS failed\n" + failed + c.lines);
        } else {
            EXPECT_TRUE(contains(r.out, failed)) << r.out;
            EXPECT_TRUE(contains(r.out, partly + "Password locations are among them: neither the old nor the new "
                                                 "password (administrator\nor user) may open the BIOS. The way "
                                                 "back is the board's CMOS-clear procedure.\n" + biosPart))
                << r.out;
        }
        EXPECT_FALSE(contains(r.out, "3A4B") || contains(r.out, "5C6D")) << r.out;
        SimSnapshot s = snap();
        EXPECT_EQ(s.updatesThisBoot, 1u) << "the BIOS took the request";
        // Code 12 stands for CMOS as it was, check values included, and code 14 for CMOS that kept
        // some new values. The BIOS has taken its request in both cases.
        if (c.code == 12) {
            EXPECT_EQ(memcmp(s.cmos, before.cmos, 256), 0) << "CMOS as it was";
            EXPECT_TRUE(s.cmosChecksumOk);
            EXPECT_TRUE(s.nvramCrcOk);
        } else {
            EXPECT_NE(memcmp(s.cmos, before.cmos, 256), 0) << "CMOS is not as it was";
        }
        // Quiet keeps every line back, the code tells.
        load(c.machine);
        writeBytes(file, f);
        args.push_back("/Quiet");
        r = kesta(args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(remove(file.c_str()), 0) << "the data file was left open";
    }
}

TEST_F(Kesta, AnotherRunHoldingTheMachineEndsWithThirteenAndTouchesNothing)
{
    const Bytes old = captured();
    Bytes changed = old;
    changed[0x45] ^= 0xFF;
    ShortLockWait wait(scratchName("machine.lock"));
    const std::string busy =
        "\nAnother run holds the machine (it reads or writes CMOS); nothing was read or written.\n";
    {
        // Holds the lock until the end of this block. The runs inside must end with 13, and those
        // after it show that the lock can be had again.
        LockHolder other;
        ASSERT_EQ(other.result(), OS_LOCK_HELD);
        EXPECT_EQ(kesta({"/Capture"}).out, std::string(kBanner) + busy);
        EXPECT_EQ(readBytes(file), old);
        EXPECT_FALSE(leftovers(file));
        writeBytes(file, changed);
        // The counters are compared with their values before the run, so that neither a CMOS write
        // nor an update request can go unnoticed.
        SimSnapshot before = snap();
        KestaRun r = kesta({"/Update", "/Noreboot"});
        EXPECT_EQ(r.code, 13);
        EXPECT_EQ(r.out, std::string(kBanner) + busy);
        EXPECT_EQ(snap().cmosWrites, before.cmosWrites);
        EXPECT_EQ(snap().updatesThisBoot, before.updatesThisBoot);
        r = kesta({"/Capture", "/Quiet"});
        EXPECT_EQ(r.code, 13);
        EXPECT_EQ(r.out, "");
    }
    // The lock is given back on every way out: the next runs go through.
    EXPECT_EQ(kesta({"/Update", "/Noreboot", "/Quiet"}).code, 0);
    EXPECT_EQ(snap().cmos[0x45], changed[0x45]);
    EXPECT_EQ(kesta({"/Capture", "/Quiet"}).code, 0);
    // And before the restart offer, which may wait on a user for long.
    bool heldDuringOffer = true;
    g_restart.answer = RESTART_ANSWER_NO;
    // The restart table holds plain function pointers, and a lambda converts to one only when it
    // captures nothing. The probe therefore reaches the local flag through a static pointer.
    static bool *seen;
    seen = &heldDuringOffer;
    const RestartOps probe = {
        [](const char *, const char *) {
            // Tries to take the lock in the middle of the offer, which works only if kesta has let
            // go of it. The flag starts as true, so the test also fails if the question is never
            // asked.
            LockHolder during;
            *seen = during.result() != OS_LOCK_HELD;
            return RESTART_ANSWER_NO;
        },
        recPrivilege, recExit};
    kestaSetRestart(&probe);
    writeBytes(file, changed);
    // Loading the machine again starts a new boot, as the update above has used up the old one.
    load("");
    EXPECT_EQ(kesta({"/Update", "/Quiet"}).code, 0);
    EXPECT_FALSE(heldDuringOffer);
    // The probe table is a local object, so the library must not keep its address beyond this
    // test.
    kestaSetRestart(&kRecordingRestart);
}

// The password gate's hash is a chain another run's chain would break: it
// runs only once the machine is kesta's.
TEST_F(Kesta, ThePasswordGateWaitsForTheMachine)
{
    load(kPasswordMachine);
    ShortLockWait wait(scratchName("machine.lock"));
    FakeBios &bios = spy();
    {
        LockHolder other;
        ASSERT_EQ(other.result(), OS_LOCK_HELD);
        KestaRun r = kesta({"/Capture", "/pap", kPassword});
        EXPECT_EQ(r.code, 13);
        EXPECT_EQ(r.out, std::string(kBanner) +
                             "\nAnother run holds the machine (it reads or writes CMOS); nothing was read or written.\n");
        for (const Request &q : bios.requests) {
            if (q.code == BIOS_IOCTL_SMI) {
                EXPECT_NE(le32(q.in, 0), SMI_FUNCTION_WORD(SMI_FN_HASH_PAP));
                EXPECT_NE(le32(q.in, 0), SMI_FUNCTION_WORD(SMI_FN_CHECK_PAP));
            }
        }
    }
    EXPECT_EQ(kesta({"/Capture", "/pap", kPassword}).code, 0);
}

TEST_F(Kesta, AnUnreadableLocationStopsTheUpdateBeforeAnyWrite)
{
    Bytes f = captured();
    f[0x45] ^= 0xFF;
    writeBytes(file, f);
    // Both faults hit the same location, since read 100 is 0x10 + 99 = 0x73. The old values are
    // read before the first write because setting CMOS back after a failed write depends on them.
    for (const char *fault : {"fault refuse read-cmos 100\n", "fault cmos-read-short 73\n"}) {
        SCOPED_TRACE(fault);
        load(fault);
        KestaRun r = kesta({"/Update", "/Noreboot"});
        EXPECT_EQ(r.code, 12);
        EXPECT_EQ(r.out, std::string(kBanner) +
                             "CMOS location 73 could not be read before the update; nothing was written.\n");
        EXPECT_EQ(snap().cmosWrites, 0u);
    }
}

// The size is tested before the function word is read, so a very short request is not read past
// its end.
bool isUpdateRequest(const Request &r)
{
    return r.code == BIOS_IOCTL_SMI && r.in.size() == SMI_SECURITY_IN_SIZE &&
           le32(r.in, 0) == SMI_FUNCTION_WORD(SMI_FN_UPDATE);
}

TEST_F(Kesta, ARefusedOrShortUpdateAnswerWritesNothing)
{
    Bytes f = captured();
    f[0x45] ^= 0xFF;
    // The answer can be missing in two ways: the machine refuses the request, or the driver
    // reports the header alone. Neither yields data that could be written, so both end with the
    // same line and code.
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "short");
        load(refused ? "fault refuse-smi 04 1\n" : "");
        if (!refused) {
            // The driver hands back the registers only.
            spy().answered = [](const Request &r, uint8_t *, uint32_t, uint32_t *returned) {
                // Cuts the answer to the update and leaves the others whole, so that the run gets
                // as far as the update.
                if (isUpdateRequest(r))
                    *returned = SMI_HEADER_SIZE;
            };
        }
        writeBytes(file, f);
        SimSnapshot before = snap();
        // /newpap is given so that the check below can show that no password was installed either.
        KestaRun r = kesta({"/Update", "/Noreboot", "/newpap", "3B3C3D"});
        EXPECT_EQ(r.code, 12);
        EXPECT_EQ(r.out, std::string(kBanner) + "The BIOS did not answer the update request; nothing was written.\n");
        SimSnapshot s = snap();
        EXPECT_EQ(s.cmosWrites, 0u);
        EXPECT_EQ(memcmp(s.cmos, before.cmos, 256), 0);
        EXPECT_FALSE(s.passwordInstalled);
        channel.reset();
    }
}

TEST_F(Kesta, RefusedUpdatesWriteNothing)
{
    Bytes f = captured();
    f[0x45] ^= 0xFF;
    writeBytes(file, f);
    ASSERT_EQ(kesta({"/Update", "/Noreboot", "/Quiet"}).code, 0);
    // The counter runs on over both updates, so an unchanged value proves that the second one
    // wrote nothing.
    uint32_t writes = snap().cmosWrites;
    f[0x46] ^= 0xFF;
    writeBytes(file, f);

    // One update per boot.
    KestaRun r = kesta({"/Update", "/Noreboot", "/v"});
    EXPECT_EQ(r.code, 12);
    EXPECT_TRUE(contains(r.out, "Make request return = 00000004 \n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Admin Password check failed\n"));
    EXPECT_FALSE(contains(r.out, "updateCMOS failed"));
    EXPECT_EQ(snap().cmosWrites, writes);

    // The restart allows one more update, and the same file that was refused now goes through.
    ASSERT_EQ(simControlRestart(), 0);
    EXPECT_EQ(kesta({"/Update", "/Noreboot", "/Quiet"}).code, 0);
    EXPECT_EQ(snap().cmos[0x46], f[0x46]);
}

TEST_F(Kesta, UpdateCarriesTheOldPassword)
{
    watchUpdates(spy());
    // No password installed: a zero record, whatever /pap says.
    Bytes f = captured();
    EXPECT_EQ(kesta({"/Update", "/Noreboot", "/pap", kPassword}).code, 0);
    // The machine has no password, so /pap is not hashed and both record words stay zero.
    EXPECT_EQ(g_update.count, 1);
    EXPECT_EQ(g_update.ebx, 0u);
    EXPECT_EQ(g_update.ecx, 0u);

    // Installed: the gate takes the first /pap, the update the last.
    load(kPasswordMachine);
    captured({"/pap", kPassword});
    g_update = UpdateSeen();
    // The first value opens the gate; the second, a wrong one, is hashed and sent, and the BIOS
    // refuses the update. The non-zero words show that a hash did go out.
    KestaRun r = kesta({"/Update", "/Noreboot", "/pap", kPassword, "/pap", "2D1E2107"});
    EXPECT_EQ(r.code, 12);
    EXPECT_EQ(g_update.count, 1);
    EXPECT_NE(g_update.ebx | g_update.ecx, 0u);
    EXPECT_EQ(snap().cmosWrites, 0u);

    ASSERT_EQ(simControlRestart(), 0);
    r = kesta({"/Update", "/Noreboot", "/pap", "2D1E2107", "/pap", kPassword});
    EXPECT_EQ(r.code, 9) << "the gate still uses the first one";
    // A last /pap without a value leaves the update with nothing to hash, although the gate has
    // its password. The runs that end with 9 do not use up the boot's update, so the right call
    // below succeeds without another restart.
    r = kesta({"/Update", "/Noreboot", "/pap", kPassword, "/pap"});
    EXPECT_EQ(r.code, 9) << r.out;
    EXPECT_TRUE(contains(r.out, "Password required\n"));
    r = kesta({"/Update", "/Noreboot", "/pap", kPassword});
    EXPECT_EQ(r.code, 0) << r.out;
}

TEST_F(Kesta, BrokenNvramListFailsTheCheckValues)
{
    // Each of these makes the list of CRC items unusable. A capture does not depend on the list
    // and still works. An update computes its check values before the first write, so it fails
    // with CMOS untouched.
    for (const char *machine : {"fault nvram no-terminator\n", "fault nvram truncate 200\n", "fault nvram missing\n"}) {
        load(machine);
        captured();
        KestaRun r = kesta({"/Update", "/Noreboot"});
        EXPECT_EQ(r.code, 12) << machine;
        EXPECT_EQ(r.out, std::string(kBanner) + "UpDateCMOS_CRC failed\n") << machine;
        EXPECT_EQ(snap().cmosWrites, 0u) << machine;
    }
}

TEST_F(Kesta, KeyWaitOfTheCrcWalkDoesNotBlockAQuietRun)
{
    // A CRC item counted in bytes: the walk stops for a key, even quiet.
    load("nvram 18 380 2\n");
    captured();
    KestaRun r = kesta({"/Update", "/Noreboot", "/Quiet"});
    EXPECT_EQ(r.code, 0);
    // This line appears in spite of /Quiet. The key wait ends by itself because runKesta gives the
    // process an empty standard input.
    EXPECT_EQ(r.out, " 1 about to process crc string\n");
}

TEST_F(Kesta, NewPasswordIsInstalledAndNoRestartOffered)
{
    captured();
    KestaRun r = kesta({"/Update", "/newpap", kPassword});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(g_restart.asks, 0) << "/newpap also reads as /n";
    SimSnapshot s = snap();
    EXPECT_TRUE(s.passwordInstalled);
    EXPECT_TRUE(s.cmosChecksumOk);
    EXPECT_TRUE(s.nvramCrcOk);
    EXPECT_EQ(Bytes(s.cmos + 184, s.cmos + 196), Bytes(12, 0)) << "the request area is cleared";

    EXPECT_EQ(kesta({"/Capture", "/Quiet"}).code, 9);
    // Three of the four codes do not open the gate: the password has to match as a whole.
    EXPECT_EQ(kesta({"/Capture", "/Quiet", "/pap", "2D1E21"}).code, 9);
    EXPECT_EQ(kesta({"/Capture", "/Quiet", "/pap", kPassword}).code, 0);
}

TEST_F(Kesta, NewPasswordEdgeCases)
{
    captured();
    // No value: refused before anything reaches the BIOS.
    KestaRun r = kesta({"/Update", "/newpap"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, std::string(kBanner) + "\nMissing value after /newpap.\n");
    EXPECT_EQ(snap().updatesThisBoot, 0u);

    // With /Capture it does nothing.
    SimSnapshot before = snap();
    r = kesta({"/Capture", "/newpap", kPassword});
    EXPECT_EQ(r.code, 0);
    Bytes f = readBytes(file);
    // The 12 bytes at 184 come from CMOS as in a plain capture, so the value after /newpap must
    // not turn up in the data file.
    EXPECT_EQ(Bytes(f.begin() + 184, f.begin() + 196), Bytes(before.cmos + 184, before.cmos + 196));
    EXPECT_FALSE(snap().passwordInstalled);
}

TEST_F(Kesta, NewPasswordValuesNoKeyboardCanTypeAreRefusedBeforeAnyRequest)
{
    const std::string refused = std::string(kBanner) +
                                "\nThe value after /newpap is not a password: it must be 1 to 12 scan codes,\n"
                                "each two hex digits other than 00 and FF.\n";
    // The refused values include an option taken for a value, text that is not pairs of hex
    // digits, a code of 00 or FF, an empty value, and 13 codes where 12 is the limit. The check
    // does not depend on the mode, so a capture refuses them too.
    struct Case {
        const char *machine;
        Args args;
    } cases[] = {
        // The option after /newpap taken for its value would lock the
        // administrator out: refused, with or without a password installed.
        {"", {"/Update", "/newpap", "/pap", kPassword}},
        {kPasswordMachine, {"/Update", "/newpap", "/pap", kPassword}},
        {kPasswordMachine, {"/Update", "/pap", kPassword, "/newpap", "-2D1E"}},
        {"", {"/Update", "/newpap", "WEN3"}},
        {"", {"/Update", "/newpap", "2D1"}},
        {"", {"/Update", "/newpap", "2D00"}},
        // FF becomes 00 in the stored form: none, or a cut-short password.
        {"", {"/Update", "/newpap", "FF2D1E"}},
        {kPasswordMachine, {"/Update", "/pap", kPassword, "/newpap", "FF2D1E"}},
        {"", {"/Update", "/newpap", "2DFF1E"}},
        {"", {"/Update", "/newpap", "0102030405060708090A0B0C0D"}},
        {"", {"/Update", "/newpap", "2D1E", "/newpap", ""}},
        {"", {"/Capture", "/newpap", "WEN3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.machine + c.args[2] + " " + c.args.back());
        load(c.machine);
        // Captured before the fake is put in place, so that its request list belongs to the
        // refused run alone. A machine with a password needs /pap for this capture.
        captured(std::string(c.machine).empty() ? Args{} : Args{"/pap", kPassword});
        Bytes before = readBytes(file);
        FakeBios &seen = spy();
        KestaRun r = kesta(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, refused);
        EXPECT_TRUE(seen.requests.empty()) << "not even the driver was opened";
        EXPECT_TRUE(seen.openPath.empty());
        EXPECT_EQ(readBytes(file), before);
        channel.reset();
        Args quiet = c.args;
        quiet.push_back("/Quiet");
        r = kesta(quiet);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snap().updatesThisBoot, 0u);
    }
}

TEST_F(Kesta, NewPasswordReachesTheBiosFlippedAndZeroEnded)
{
    watchUpdates(spy());
    Bytes f = captured();
    // Whatever the file holds there must not reach the BIOS with the password.
    memset(&f[kNewPapArea], 0xEE, 12);
    // 3B with its digits swapped is B3, and inverted that is 4C. Three codes are padded to seven
    // bytes, and zeros fill the rest of the 12; twelve codes fill the area and leave no room for a
    // zero.
    struct Case {
        const char *value;
        Bytes area;
    } cases[] = {
        // Each code swapped and inverted, padded with FF to the 7 bytes the
        // BIOS keeps.
        {"3B3C3D", {0x4C, 0x3C, 0x2C, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}},
        {"0102030405060708090A0B0C",
         {0xEF, 0xDF, 0xCF, 0xBF, 0xAF, 0x9F, 0x8F, 0x7F, 0x6F, 0x5F, 0x4F, 0x3F}},
    };
    for (const Case &c : cases) {
        // A new load gives each case an unused boot and removes the password that the case before
        // installed.
        load("");
        writeBytes(file, f);
        g_update = UpdateSeen();
        KestaRun r = kesta({"/Update", "/newpap", c.value});
        EXPECT_EQ(r.code, 0) << c.value << "\n" << r.out;
        EXPECT_EQ(g_update.newPapArea, c.area) << c.value;
    }
}

// A request left in the file's new-password area (an interrupted run's,
// captured back) would install a password nobody gave: only /newpap, which
// replaces it, lets the file through.
TEST_F(Kesta, AFileAskingForANewPasswordIsRefusedWithoutNewpap)
{
    const std::string refused = std::string(kBanner) + "\nThe data file " + file +
                                " asks for a new administrator password (its CMOS B8-C3 are not all zero),\n"
                                "and /newpap was not given: nothing was written.\n";
    struct Case {
        const char *what;
        const char *machine;
        size_t from, count; // area bytes set, from kNewPapArea on
        Args args;
        int code;
        bool installed; // a password is installed afterwards
    } cases[] = {
        {"a whole stored-form password", "", 0, 7, {"/Update", "/Noreboot"}, 15, false},
        {"its last byte only", "", 11, 1, {"/Update", "/Noreboot"}, 15, false},
        {"its first byte only, quiet", "", 0, 1, {"/Update", "/Noreboot", "/Quiet"}, 15, false},
        {"with the old password given", kPasswordMachine, 3, 2, {"/Update", "/Noreboot", "/pap", kPassword}, 15,
         true},
        {"/Man does not pass it", "", 0, 7, {"/Update", "/Noreboot", "/Man"}, 15, false},
        // /newpap writes the whole area: what the file held there is gone.
        {"/newpap replaces it", "", 0, 12, {"/Update", "/Noreboot", "/newpap", "3B3C3D"}, 0, true},
        {"an empty area", "", 0, 0, {"/Update", "/Noreboot"}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(c.machine);
        Bytes f = captured(std::string(c.machine).empty() ? Args{} : Args{"/pap", kPassword});
        ASSERT_EQ(Bytes(f.begin() + kNewPapArea, f.begin() + kNewPapArea + 12), Bytes(12, 0));
        memset(&f[kNewPapArea + c.from], 0x4C, c.count);
        f[0x45] ^= 0xFF; // a setting the update would write
        writeBytes(file, f);
        SimSnapshot before = snap();
        watchUpdates(spy());
        g_update = UpdateSeen();
        KestaRun r = kesta(c.args);
        EXPECT_EQ(r.code, c.code) << r.out;
        SimSnapshot s = snap();
        EXPECT_EQ(s.passwordInstalled != 0, c.installed);
        channel.reset();
        if (c.code == 0) {
            EXPECT_EQ(s.cmos[0x45], f[0x45]);
            continue;
        }
        bool quiet = std::find(c.args.begin(), c.args.end(), "/Quiet") != c.args.end();
        EXPECT_EQ(r.out, quiet ? "" : refused);
        EXPECT_EQ(g_update.count, 0) << "no update request";
        EXPECT_EQ(s.cmosWrites, 0u);
        EXPECT_EQ(memcmp(s.cmos, before.cmos, 256), 0);
        EXPECT_EQ(s.updatesThisBoot, 0u);
    }
}

TEST_F(Kesta, CmosWriteListingMasksTheNewPasswordArea)
{
    watchUpdates(spy());
    captured();
    // The answer now keeps the password's stored form in the request area instead of zeros, so the
    // listing would reveal it if the mask failed.
    g_update.leaveNewPap = true;
    KestaRun r = kesta({"/Update", "/v", "/newpap", "3B3C3D"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(contains(r.out, " b7 ")) << r.out;
    EXPECT_TRUE(contains(r.out, " c4 "));
    for (unsigned loc = 0xB8; loc <= 0xC3; loc++) {
        char line[16];
        snprintf(line, sizeof line, " %02x ** \n", loc);
        EXPECT_TRUE(contains(r.out, line)) << line;
    }
}

// ---- restart offer ---------------------------------------------------------

TEST_F(Kesta, RestartOffer)
{
    struct Case {
        const char *what;
        int answer;
        RestartPrivilege privilege;
        int exitResult;
        Args extra;
        int privilegeCalls, exitCalls;
        std::string verboseTail; // what verbose prints after "Rebooting...\n"
    } cases[] = {
        {"no", RESTART_ANSWER_NO, RESTART_PRIVILEGE_ENABLED, 1, {}, 0, 0, ""},
        {"no box", -1, RESTART_PRIVILEGE_ENABLED, 1, {}, 0, 0, ""},
        {"no USER32", RESTART_ANSWER_NO_USER32, RESTART_PRIVILEGE_ENABLED, 1, {}, 0, 0,
         "USER32.dll could not be loaded: no restart was offered.\n"},
        {"yes", RESTART_ANSWER_YES, RESTART_PRIVILEGE_ENABLED, 1, {}, 1, 1,
         "System is NT - Need to adjust privilegesCalling ExitWindowsEx....\n"},
        {"yes, quiet", RESTART_ANSWER_YES, RESTART_PRIVILEGE_ENABLED, 1, {"/Quiet"}, 1, 1,
         "System is NT - Need to adjust privilegesCalling ExitWindowsEx....\n"},
        {"no token", RESTART_ANSWER_YES, RESTART_PRIVILEGE_NO_TOKEN, 1, {}, 1, 1,
         "System is NT - Need to adjust privilegesOpenProcessToken FailedSetPrivilege failed"
         "Calling ExitWindowsEx....\n"},
        {"not assigned", RESTART_ANSWER_YES, RESTART_PRIVILEGE_FAILED, 0, {}, 1, 1,
         "System is NT - Need to adjust privilegesSetPrivilege failedCalling ExitWindowsEx....\n"
         "ExitWindowsEx failed\n"},
    };
    const Bytes f = captured();
    for (const Case &c : cases) {
        for (bool verbose : {false, true}) {
            ASSERT_EQ(simControlRestart(), 0);
            writeBytes(file, f);
            g_restart = RestartLog();
            g_restart.answer = c.answer;
            g_restart.privilege = c.privilege;
            g_restart.exitResult = c.exitResult;
            Args args{"/Update"};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            if (verbose)
                args.push_back("/v");
            KestaRun r = kesta(args);
            EXPECT_EQ(r.code, 0) << c.what;
            EXPECT_EQ(g_restart.asks, 1) << c.what;
            EXPECT_EQ(g_restart.text, "System must reboot before changes take effect.\n"
                                      "Close all applications before rebooting\nReboot now?");
            EXPECT_EQ(g_restart.caption, "Information");
            EXPECT_EQ(g_restart.privilegeCalls, c.privilegeCalls) << c.what;
            EXPECT_EQ(g_restart.exitCalls, c.exitCalls) << c.what;
            if (c.exitCalls) {
                EXPECT_EQ(g_restart.flags, 2u);
                EXPECT_EQ(g_restart.reason, 4u);
            }
            if (verbose) {
                std::string tail = "Rebooting...\n" + c.verboseTail;
                ASSERT_GE(r.out.size(), tail.size());
                EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.what;
            } else {
                EXPECT_EQ(r.out, c.extra.empty() ? std::string(kBanner) + kDone : "") << c.what;
            }
        }
    }
}

// ---- secrets in verbose output ---------------------------------------------

TEST_F(Kesta, VerboseOutputNeverShowsAPassword)
{
    load(kPasswordMachine);
    const char *newPassword = "3B3C3D";
    // The hash the BIOS accepts in place of the password, as both forms
    // a listing would print it.
    uint8_t record[12] = {0x2D, 0x1E, 0x21, 0x06};
    // HashPAP is called here without a kesta run around it, so the test opens the driver itself
    // and closes it again before kesta does the same.
    ASSERT_NE(GetBIOSHANDLE(), OS_INVALID_HANDLE);
    // On success the record is overwritten with the hash. Its first eight bytes are the two words
    // that go to the BIOS, so these are what the listings must not show.
    ASSERT_EQ(HashPAP(record), 0u);
    CloseBIOSHANDLE();
    char words[2][9], bytes[2][3 * 8 + 1];
    for (int w = 0; w < 2; w++) {
        // The first byte of the four is the lowest: bytes 01 02 03 04 make 0x04030201, the form in
        // which a register is printed.
        uint32_t v = (uint32_t)record[4 * w] | (uint32_t)record[4 * w + 1] << 8 |
                     (uint32_t)record[4 * w + 2] << 16 | (uint32_t)record[4 * w + 3] << 24;
        snprintf(words[w], sizeof words[w], "%8.8lx", (unsigned long)v);
        // Plain %x adds no leading zero, so a byte 05 becomes "5". The text searched for has to
        // follow the listing's format, or a hash that was printed would go unnoticed.
        snprintf(bytes[w], sizeof bytes[w], "%x %x %x %x ", record[4 * w], record[4 * w + 1],
                 record[4 * w + 2], record[4 * w + 3]);
    }

    KestaRun cap = kesta({"/Capture", "/v", "/pap", kPassword});
    ASSERT_EQ(cap.code, 0) << cap.out;
    KestaRun upd = kesta({"/Update", "/v", "/pap", kPassword, "/newpap", newPassword});
    ASSERT_EQ(upd.code, 0) << upd.out;
    for (const KestaRun *r : {&cap, &upd}) {
        EXPECT_FALSE(contains(r->out, kPassword));
        EXPECT_FALSE(contains(r->out, "2d1e2106"));
        EXPECT_FALSE(contains(r->out, newPassword));
        for (int w = 0; w < 2; w++) {
            EXPECT_FALSE(contains(r->out, words[w])) << words[w];
            EXPECT_FALSE(contains(r->out, bytes[w])) << bytes[w];
        }
        // Index 5 is the value after /pap in both runs: program, file name, mode, /v, /pap, value.
        EXPECT_TRUE(contains(r->out, "argv[5] ********\n"));
    }
    EXPECT_TRUE(contains(cap.out, "ChkPAP return = 00000000 \n** ** ** ** ** ** ** ** ** ** ** ** \n"))
        << cap.out;
    EXPECT_TRUE(contains(upd.out, "argv[7] ********\n"));
    EXPECT_TRUE(contains(upd.out, "parsoldpap ********\n"));
    EXPECT_TRUE(contains(upd.out, "enteredOLDPAP is **\n"));
    // Image rows 0xb0 and 0xc0 of the /newpap dump: 184-195 masked.
    EXPECT_TRUE(contains(upd.out, "/newpap path\nMorvik: printCMOS; address ")) << upd.out;
    // The row is searched from the /newpap dump onwards, since other dumps in the output can have
    // a row with the same label.
    size_t dump = upd.out.find("/newpap path\n");
    size_t row = upd.out.find("\nb0 - ", dump);
    ASSERT_NE(row, std::string::npos);
    // Six characters of line feed and label, eight bytes of three characters and two for the colon
    // lead to offset 0xB8. Eight masked bytes from there and four in the next row cover 184 to
    // 195.
    EXPECT_EQ(upd.out.substr(row + 6 + 8 * 3 + 2, 8 * 3), "** ** ** ** ** ** ** ** ");
    EXPECT_EQ(upd.out.substr(upd.out.find("\nc0 - ", dump) + 6, 4 * 3), "** ** ** ** ");
}

TEST_F(Kesta, DumpsAndListingsMaskTheBuildsPasswordLocations)
{
    // The stored administrator password at 0xE0-0xE6, a user password's
    // scan codes at 0xE8-0xEE; 0xE7 and 0xEF show.
    load(std::string(kPasswordMachine) + "cmos E7 5A 1E 2D 21 06 1F 20 11 5B\n");
    KestaRun cap = kesta({"/Capture", "/v", "/pap", kPassword});
    ASSERT_EQ(cap.code, 0) << cap.out;
    KestaRun upd = kesta({"/Update", "/v", "/Noreboot", "/pap", kPassword});
    ASSERT_EQ(upd.code, 0) << upd.out;
    // One dump prints upper-case digits with a colon in the middle of the row, the other
    // lower-case digits without it; both must hide the same locations. The 5A and 5B at 0xE7 and
    // 0xEF show that the mask is not too wide.
    const char kestaRow[] = "\ne0 - ** ** ** ** ** ** ** 5A : ** ** ** ** ** ** ** 5B ";
    const char smiRow[] = "\n** ** ** ** ** ** ** 5a ** ** ** ** ** ** ** 5b \n";
    for (const KestaRun *r : {&cap, &upd}) {
        EXPECT_TRUE(contains(r->out, kestaRow)) << r->out;
        EXPECT_TRUE(contains(r->out, smiRow));
        // The user password's codes are searched for in both spellings, because each dump has its
        // own.
        EXPECT_FALSE(contains(r->out, "1e 2d 21 06"));
        EXPECT_FALSE(contains(r->out, "1E 2D 21 06"));
    }
    // The write listing has one line for each location, so the mask is checked there location by
    // location and not as a row.
    for (unsigned loc = 0xE0; loc <= 0xEF; loc++) {
        char line[16];
        if (loc == 0xE7 || loc == 0xEF)
            snprintf(line, sizeof line, " %02x %02x \n", loc, loc == 0xE7 ? 0x5A : 0x5B);
        else
            snprintf(line, sizeof line, " %02x ** \n", loc);
        EXPECT_TRUE(contains(upd.out, line)) << line;
    }

    // The value after the '-' forms too, though they select nothing.
    load("");
    // Code 0 and an unmasked option name show that neither form was taken as an option. A user may
    // still have typed a secret after it, so the argument that follows is hidden.
    KestaRun r = kesta({"/Capture", "/v", "-pap", kPassword, "-newpap", "3B3C3D"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(contains(r.out, "argv[5] ********\nargv[6] -newpap\nargv[7] ********\n")) << r.out;
    EXPECT_FALSE(contains(r.out, kPassword));
    EXPECT_FALSE(contains(r.out, "3B3C3D"));
}

} // namespace
