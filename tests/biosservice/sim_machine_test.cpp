// The library against the simulated machine through the build's own
// channel: the host backend natively, the simulated driver under Wine.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "biosservice.h"
#include "fake_bios.h"
#include "output_capture.h"
#include "control.h"
#include "bios/model.h"

namespace {

// Starts each test on the default simulated machine with an open handle and the build's own
// channel, since the fake from fake_bios.h would answer in its place. TearDown loads the default
// again, so a fault set by one test does not reach the next.
class SimulatedMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        biosSetChannel(nullptr);
        biosSetVerbose(0);
        ASSERT_EQ(simControlLoad(nullptr), 0);
        ASSERT_NE(GetBIOSHANDLE(), OS_INVALID_HANDLE) << "error " << biosLastError();
    }
    void TearDown() override
    {
        CloseBIOSHANDLE();
        simControlLoad(nullptr);
    }
    static SimSnapshot snapshot()
    {
        SimSnapshot s;
        memset(&s, 0, sizeof s);
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void; on failure
        // the caller gets the zeroed struct.
        EXPECT_EQ(simControlSnapshot(&s), 0);
        return s;
    }
    // CMOS 0-255 read one by one, then the capture request, as a capture does.
    static void capture(uint8_t image[389])
    {
        // The 256 CMOS bytes come first and 133 more follow, zero until Request_PAP gets the
        // image. A failed ASSERT here ends this helper, not the test that called it.
        memset(image, 0, 389);
        for (unsigned loc = 0; loc < 256; loc++)
            ASSERT_NE(SysServRdCmosByte((uint16_t)loc, &image[loc]), 0) << loc;
        uint8_t record[12] = {};
        ASSERT_EQ(Request_PAP(image, record), 0u);
    }
};

TEST_F(SimulatedMachine, VersionStringGivesTheBiosIdAndBuildId)
{
    struct Case {
        const char *machine;
        const char *want;
    } cases[] = {
        { nullptr, nullptr }, // the default machine: whatever its string says
        { "bios 7QA01\n", "7QA01\0\0\0\0" },
        { "bios 8XBIOSVERSION 1.23\n", "8XBIOSVER" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.machine ? c.machine : "default");
        ASSERT_EQ(simControlLoad(c.machine), 0);
        SimSnapshot s = snapshot();
        char want[9];
        for (int i = 0, end = 0; i < 9; i++) {
            // Once a zero is met the rest is zero as well: "7QA01" becomes five characters and
            // four zeros, while a longer string is cut at nine.
            end = end || s.biosVersion[i] == 0;
            want[i] = end ? 0 : s.biosVersion[i];
        }
        if (c.want) {
            // The explicit length keeps the zeros inside the literal in the comparison.
            EXPECT_EQ(std::string(want, 9), std::string(c.want, 9));
        }
        char id[10] = {};
        ASSERT_EQ(getBIOSVPD(id), id);
        EXPECT_EQ(std::string(id, 9), std::string(want, 9));
    }
    ASSERT_EQ(simControlLoad(nullptr), 0);
    char id[10] = {};
    ASSERT_NE(getBIOSVPD(id), nullptr);
    EXPECT_EQ(std::string(id, 2), "7Q");
    EXPECT_EQ(id[9], 0);
    EXPECT_GE(strlen(id), 9u);
}

TEST_F(SimulatedMachine, AnEmptySmbiosAnswerFails)
{
    ASSERT_EQ(simControlLoad("fault smbios-empty\n"), 0);
    char id[10] = {};
    EXPECT_EQ(getBIOSVPD(id), nullptr);
}

// 0x7F and 0x80 sit on either side of the switch between the port pairs. Location 0x00 is compared
// too, because a write to 0x80 that lost its top bit would land there.
TEST_F(SimulatedMachine, CmosBytesReadAndWriteThroughBothPortPairs)
{
    SimSnapshot before = snapshot();
    for (unsigned loc = 0; loc < 256; loc++) {
        uint8_t b = 0;
        ASSERT_NE(SysServRdCmosByte((uint16_t)loc, &b), 0);
        ASSERT_EQ(b, before.cmos[loc]) << "location " << loc;
    }
    // Inverting guarantees a value that differs from the stored one, so a write that did nothing
    // is noticed.
    uint8_t lo = (uint8_t)~before.cmos[0x7F], hi = (uint8_t)~before.cmos[0x80];
    ASSERT_NE(SysServWtCmosByte(0x7F, &lo), 0);
    ASSERT_NE(SysServWtCmosByte(0x80, &hi), 0);
    SimSnapshot after = snapshot();
    EXPECT_EQ(after.cmos[0x7F], lo);
    EXPECT_EQ(after.cmos[0x80], hi);
    EXPECT_EQ(after.cmos[0x00], before.cmos[0x00]);

    ASSERT_EQ(simControlLoad("fault cmos-write 80\n"), 0);
    uint8_t v = 0x11;
    EXPECT_EQ(SysServWtCmosByte(0x80, &v), 0);
    EXPECT_NE(SysServWtCmosByte(0x7F, &v), 0);
}

// The machine's own CMOS serves as the reference: after two check values are spoiled in a captured
// image, the update must bring back all 256 bytes and leave the other 133 alone.
TEST_F(SimulatedMachine, TheCheckValuesAgreeWithTheMachines)
{
    const char *machines[] = {
        nullptr,
        "cmos 10 41 01 F1\ncmos 9A 55\nboot 0 01 02 03 04\ndata 2 AA BB\n",
        "nvram 18 700 2\n", // a string item: the walk waits for a key and skips its bytes
    };
    for (const char *m : machines) {
        SCOPED_TRACE(m ? m : "default");
        ASSERT_EQ(simControlLoad(m), 0);
        uint8_t image[389];
        capture(image);
        uint8_t sent[389];
        memcpy(sent, image, sizeof image);
        // Spoil both check values: they must come back as the machine keeps them.
        image[0x2E] ^= 0xFF;
        image[0x9E] ^= 0xFF;
        image[0x9F] ^= 0xFF;
        // The string item waits for a key; an empty stdin ends that wait at once.
        StdinFromEmptyFile noKeys;
        OutputCapture cap;
        ASSERT_EQ(UpDateCMOS_CRC(image), 1);
        std::string text = cap.text();
        EXPECT_EQ(text, m && strstr(m, "nvram 18") ? " 1 about to process crc string\n" : "");
        SimSnapshot s = snapshot();
        EXPECT_EQ(memcmp(image, s.cmos, 256), 0);
        EXPECT_EQ(memcmp(image + 256, sent + 256, 133), 0);
    }
}

// A list that is cut short, unterminated, missing or unreadable must give 0 and an untouched
// image, so no half-made check value is left in it.
TEST_F(SimulatedMachine, UnusableListsFailTheCheckValueUpdate)
{
    const char *machines[] = { "fault nvram truncate 200\n", "fault nvram no-terminator\n",
                               "fault nvram missing\n", "fault bcpnv missing\n",
                               "fault refuse read-memory 1\n" };
    for (const char *m : machines) {
        SCOPED_TRACE(m);
        ASSERT_EQ(simControlLoad(m), 0);
        uint8_t image[389];
        capture(image);
        uint8_t before[389];
        memcpy(before, image, sizeof image);
        EXPECT_EQ(UpDateCMOS_CRC(image), 0);
        EXPECT_EQ(memcmp(image, before, sizeof image), 0);
    }
}

TEST_F(SimulatedMachine, PasswordServices)
{
    // Bit 0 set means no password is installed.
    EXPECT_EQ(isPAPinst() & 1u, 1u) << "the default machine has no password";

    ASSERT_EQ(simControlLoad("password 1E 30 2E\n"), 0);
    EXPECT_EQ(isPAPinst() & 1u, 0u);
    struct Case {
        uint8_t codes[3];
        bool right;
    } cases[] = { { { 0x1E, 0x30, 0x2E }, true }, { { 0x1E, 0x30, 0 }, false }, { { 0, 0, 0 }, false } };
    for (const Case &c : cases) {
        uint8_t record[13] = {};
        memcpy(record, c.codes, 3);
        uint8_t typed[13];
        memcpy(typed, record, sizeof record);
        ASSERT_EQ(HashPAP(record), 0u);
        EXPECT_NE(memcmp(record, typed, 8), 0) << "the record holds the hash";
        // Bit 2 of the answer marks a wrong password; the shorter and the empty one must both be
        // refused.
        EXPECT_EQ((ChkPAP(record) & 4u) != 0, !c.right);
        if (c.right) {
            // The stored form tarvex writes is what the machine keeps.
            flipNibbles(record, 13);
            EXPECT_EQ(memcmp(record, snapshot().cmos + SIM_PAP_LOCATION, 7), 0);
        }
    }
}

// A driver refusal must surface as 0x80000000 here just as with the fake, with the plain codes
// still in the record.
TEST_F(SimulatedMachine, ARefusedHashRequestStopsTheHash)
{
    ASSERT_EQ(simControlLoad("fault refuse-smi 83 3\n"), 0);
    uint8_t record[12] = { 0x1E, 0x30 }, before[12];
    memcpy(before, record, sizeof record);
    EXPECT_EQ(HashPAP(record), 0x80000000u);
    EXPECT_EQ(memcmp(record, before, sizeof record), 0);
}

// The second update is turned down with bit 2 set, and a restart lifts that without the handle
// being reopened.
TEST_F(SimulatedMachine, OneUpdateIsAcceptedPerBoot)
{
    uint8_t image[389];
    capture(image);
    uint8_t record[12] = {};
    EXPECT_EQ(Request_Update(image, record), 0u);
    EXPECT_EQ(Request_Update(image, record) & 4u, 4u);
    ASSERT_EQ(simControlRestart(), 0);
    EXPECT_EQ(Request_Update(image, record), 0u);
}

} // namespace
