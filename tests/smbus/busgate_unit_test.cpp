// busgate's logic against an in-memory system (fake_os): the texts of its
// reports, the chipset table, the request records, the semaphore's DACL
// and the close that never fails.
#include "busgate_internal.h"
#include "fake_os.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <stdlib.h>
#include <string.h>

// Runs the library's functions against a fake system and checks what they leave behind in it:
// debug lines, registry values, device requests, named marks and the state of the service. The
// global fake is both input and output; a test sets devices, errors or other processes' marks
// there, calls the exports and reads the result back. The fixture gives each of its tests a fresh
// fake and a fresh library state, while loops over cases reset the fake again themselves. The
// tests without the fixture check pure functions, the chipset table and the simulated bus.
static const char DEBUG_KEY[] = "SOFTWARE\\Zantor\\SMBus";
static const char PARAMS_KEY[] = "SYSTEM\\CurrentControlSet\\Services\\ZEBI2C\\Parameters";

class Busgate : public ::testing::Test {
protected:
    // FreeXDrivers runs while g_busgate still holds the previous state, which the assignment then
    // wipes. The one matching device lets an open that has to detect the chipset succeed. The
    // debug lines are cleared last, so that tests comparing the whole list do not see those of the
    // attach.
    void SetUp() override
    {
        fakeReset();
        fake.devices = { { true, multiSz({ "PCI\\VEN_8086&DEV_24D3" }), 0 } };
        FreeXDrivers();
        g_busgate = BusgateState();
        DllAttach();
        fake.debug.clear();
    }
    void TearDown() override { FreeXDrivers(); }
    // The value is four zero bytes, a DWORD of 0: it is the presence of Debug that turns the
    // reports on, not its content.
    static void debugOn() { fake.registry[DEBUG_KEY]["Debug"] = std::string(4, '\0'); }
    // Gives 0xFFFFFFFF for a value that is missing or not four bytes long. The lookup uses
    // operator[], so asking also creates the key and an empty value; a test that wants to prove
    // the key absent must use count instead.
    static uint32_t param(const char *name)
    {
        const std::string &v = fake.registry[PARAMS_KEY][name];
        uint32_t d = 0xFFFFFFFF;
        if (v.size() == 4)
            memcpy(&d, v.data(), 4);
        return d;
    }
    static bool anyLine(const std::string &part)
    {
        for (const std::string &l : fake.debug)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// ------------------------------------------------------------ diagnostics

TEST(FormatFailureLine, ShapesOfTheReportLine)
{
    // Code 0 drops the message and the word FAILURE. With a message the code stands before the
    // colon, without one after it. Codes that are negative as int32_t, such as 0xC0000005, are
    // shown in lower-case hex, the others in decimal. The message keeps its own line end and the
    // formatter adds one more, hence \r\n\n.
    struct Case {
        int32_t code;
        const char *message;
        const char *line;
    } cases[] = {
        { 0, "ignored", "step\n" },
        { 1168, "Element not found.\r\n", "step FAILURE (1168): Element not found.\r\n\n" },
        { 87, nullptr, "step FAILURE: (87)\n" },
        { static_cast<int32_t>(0xC0000005u), "Access violation.\r\n",
          "step FAILURE (0xc0000005): Access violation.\r\n\n" },
        { static_cast<int32_t>(0x8007000Eu), nullptr, "step FAILURE: (0x8007000e)\n" },
    };
    for (const Case &c : cases) {
        char *line = FormatFailureLine(c.code, "step", c.message);
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, c.line) << c.code;
        // The line comes from the C heap and belongs to the caller.
        free(line);
    }
}

TEST_F(Busgate, ReportsNeedTheDebugValueTracesDoNot)
{
    // A marker that neither call would produce by itself: 1168 passed to ReportFailure must not
    // show up as the last error.
    fake.lastError = 1234;
    ReportFailure(1168, "SMB_DLL - x");
    Trace("SMB_DLL ===>>> x");
    EXPECT_EQ(fake.debug, (std::vector<std::string>{ "SMB_DLL ===>>> x" }));
    EXPECT_EQ(fake.lastError, 1234u) << "trace and report keep the caller's last error";

    debugOn();
    fake.debug.clear();
    ReportFailure(1168, "SMB_DLL - x");
    ReportFailure(0, "note");
    EXPECT_EQ(fake.debug, (std::vector<std::string>{ "SMB_DLL - x FAILURE (1168): Element not found.\r\n\n",
                                                     "note\n" }));
    EXPECT_EQ(fake.lastError, 1234u);

    // Set with the 64-bit tools only: a 32-bit library sees it too.
    fake.registry.erase(DEBUG_KEY);
    fake.registry64[DEBUG_KEY]["Debug"] = std::string(4, '\0');
    fake.debug.clear();
    ReportFailure(0, "note");
    EXPECT_EQ(fake.debug, (std::vector<std::string>{ "note\n" }));
}

// ------------------------------------------------------ chipset detection

TEST(HardwareIdListMatches, PrefixCaseAndBounds)
{
    const char *want = "PCI\\VEN_8086&DEV_24D3";
    // Each string of the list is compared by prefix and with case, so a longer id with &SUBSYS
    // matches while 24d3 does not. An empty string ends the list, whatever follows it. The cut
    // list has 20 bytes against 21 wanted, so the comparison must stop at the size given and not
    // count on a closing zero.
    struct Case {
        std::string list;
        bool match;
    } cases[] = {
        { multiSz({ "PCI\\VEN_8086&DEV_24D3" }), true },
        { multiSz({ "PCI\\VEN_8086&DEV_24D3&SUBSYS_00000000&REV_02" }), true },
        { multiSz({ "ACPI\\X", "PCI\\VEN_8086&DEV_24D3&REV_02" }), true },
        { multiSz({ "PCI\\VEN_8086&DEV_24d3" }), false },
        { multiSz({ "PCI\\VEN_8086&DEV_24D" }), false },
        { multiSz({ "X", "", "PCI\\VEN_8086&DEV_24D3" }), false }, // after the list's end
        { std::string("PCI\\VEN_8086&DEV_24D"), false },            // cut, no zero
        { std::string(), false },
    };
    int i = 0;
    for (const Case &c : cases) {
        // A std::string keeps a zero behind its last character; the copy into a vector has none,
        // so the cut case really ends without one.
        std::vector<uint8_t> bytes(c.list.begin(), c.list.end());
        EXPECT_EQ(HardwareIdListMatches(bytes.data(), bytes.size(), want), c.match) << i++;
    }
}

// The table is data typed in by hand: a row out of place, a row twice (the
// second one never found) or a lost end row is a fault no search shows.
TEST(SupportedChipsets, RowsRunByVendorThenDeviceOnceEachToTheEndRow)
{
    size_t rows = 0;
    while (SupportedChipsets[rows].VID != 0)
        rows++;
    // The row count also appears in EveryRowIsTriedBeforeNotFound as the number of device lists
    // opened; a new row changes both.
    EXPECT_EQ(rows, 12u);
    const DeviceOptions &end = SupportedChipsets[rows];
    // OR-ing the fields gives 0 only if all three are 0, so one check covers the whole end row.
    EXPECT_EQ(end.DID | end.Func | end.Chipset, 0u);
    for (size_t i = 0; i < rows; i++) {
        const DeviceOptions &r = SupportedChipsets[i];
        EXPECT_LE(r.VID, 0xFFFFu) << i;
        EXPECT_LE(r.DID, 0xFFFFu) << i;
        EXPECT_LE(r.Func, 7u) << i;      // a PCI function number
        EXPECT_NE(r.Chipset, 0u) << i;
        if (i > 0) {
            const DeviceOptions &p = SupportedChipsets[i - 1];
            // Strictly rising pairs: a repeated vendor and device fails just as a row out of order
            // does. For example 8086:2413 must stand before 8086:24D3, and any 1166 row before
            // both. The message counts rows from 1, the index from 0.
            EXPECT_TRUE(p.VID < r.VID || (p.VID == r.VID && p.DID < r.DID))
                << "row " << i + 1 << " is out of order or repeats row " << i;
        }
    }
}

TEST_F(Busgate, EveryRowIsTriedBeforeNotFound)
{
    // The present device carries the all-zero ids of the end row, which must end the search and
    // not match. The second device has no ids at all and is passed over without an error.
    fake.devices = { { true, multiSz({ "PCI\\VEN_0000&DEV_0000" }), 0 }, { false, "", 0 } };
    fake.lastError = 0;
    EXPECT_FALSE(FoundChipset());
    EXPECT_EQ(fake.lastError, 1168u);
    // One device list is opened for each of the 12 rows. The key is checked with count because
    // param would create it.
    EXPECT_EQ(fake.deviceListsOpened, 12);
    EXPECT_EQ(fake.registry.count(PARAMS_KEY), 0u);
}

TEST_F(Busgate, TableOrderDecidesNotDeviceOrder)
{
    // In the first case 24D3 is listed first among the devices, yet 2413 wins because its row
    // comes earlier in the table. In the second, vendor 0x1166 sorts before 0x8086, so 1166:0203
    // wins over 7110 for the same reason.
    const struct {
        std::vector<std::string> ids;
        uint32_t chipset, vid, did, func;
    } cases[] = {
        { { "PCI\\VEN_8086&DEV_24D3", "PCI\\VEN_8086&DEV_2413" }, 2, 0x8086, 0x2413, 3 },
        { { "PCI\\VEN_8086&DEV_7110", "PCI\\VEN_1166&DEV_0203" }, 6, 0x1166, 0x0203, 3 },
        { { "PCI\\VEN_8086&DEV_7110" }, 4, 0x8086, 0x7110, 0 },
        { { "PCI\\VEN_1022&DEV_746A&SUBSYS_1" }, 10, 0x1022, 0x746A, 2 },
    };
    for (const auto &c : cases) {
        fakeReset();
        fake.devices.clear();
        for (const std::string &id : c.ids)
            fake.devices.push_back({ true, multiSz({ id }), 0 });
        ASSERT_TRUE(FoundChipset()) << c.ids[0];
        EXPECT_EQ(param("Chipset"), c.chipset);
        EXPECT_EQ(param("VID"), c.vid);
        EXPECT_EQ(param("DID"), c.did);
        EXPECT_EQ(param("Func"), c.func);
    }
}

TEST_F(Busgate, FailuresEndTheSearchWithTheirCode)
{
    debugOn();
    // Unreadable ids (not merely absent) end the search.
    fake.devices = { { true, "", 5 }, { true, multiSz({ "PCI\\VEN_8086&DEV_24D3" }), 0 } };
    // The second device would match, but error 5 on the first ends the search before it counts.
    EXPECT_FALSE(FoundChipset());
    EXPECT_EQ(fake.lastError, 5u);
    EXPECT_TRUE(anyLine("GetDeviceRegistryProperty FAILURE: (5)"));
    EXPECT_TRUE(anyLine("ParseDevices - find device FAILURE: (5)"));

    // A registry write that fails: the device action and the detection fail.
    fakeReset();
    // The reset emptied the registry, and the Debug value with it; without this line the reports
    // checked below would not be written.
    debugOn();
    fake.devices = { { true, multiSz({ "PCI\\VEN_8086&DEV_24D3" }), 0 } };
    fake.registryWriteError = 5;
    EXPECT_FALSE(FoundChipset());
    EXPECT_EQ(fake.lastError, 5u);
    // One failed write is reported at three levels, by the setter, the device loop and
    // FoundChipset, each with the same code 5.
    EXPECT_TRUE(anyLine("SetChipSet - RegSetValueEx with Chipset FAILURE: (5)"));
    EXPECT_TRUE(anyLine("ParseDevices - device action FAILURE: (5)"));
    EXPECT_TRUE(anyLine("SMB_DLL - FoundChipset - ParseDevices FAILURE: (5)"));
}

// -------------------------------------------------------- request records

TEST_F(Busgate, TransfersSendTheirRecords)
{
    ASSERT_EQ(I2C_Open(), 1);
    // Drops whatever the open sent, so that the records can be compared by index from 0.
    fake.requests.clear();
    uint8_t b[32] = { 0 };
    uint32_t len = 0;
    const uint8_t data[] = { 1, 2, 3 };
    // Address 0x1AE is cut to 0xAE. Two bytes become two one-byte requests, and the command wraps
    // in its low byte: 0xFF, then 0xFF + 1 = 0x00.
    ASSERT_EQ(I2C_SendCommandThenRead(0x1AE, 0xFF, b, 2), 0u); // only the low byte counts
    ASSERT_EQ(I2C_SendCommandThenWrite(0xAE, 0x10, data, 3), 0u);
    ASSERT_EQ(I2C_Receive(0xAE, b, 5), 0u);
    ASSERT_EQ(I2C_Send(0xAE, data, 3), 0u);
    ASSERT_EQ(I2C_Block_Read(0xAE, 0x20, b, &len), 0u);
    ASSERT_EQ(I2C_Block_Write(0xAE, 0x20, data, 3), 0u);
    uint8_t h8[32] = { SMBUS_EC_OP_READ, 0x20, 1 };
    len = 3;
    ASSERT_EQ(H8ReadWrite(SMBUS_EC_ADDRESS, h8, &len), 0u);
    ASSERT_EQ(H8Write(SMBUS_EC_ADDRESS, data, 0), 87u) << "the controller refuses an empty request";

    // Builds the expected record: address at byte 0, command at byte 1, length as four bytes from
    // 4, data from 8, and zeros elsewhere, so stray bytes in the padding fail the comparison too.
    // The size is given apart from the data: three bytes sent by a plain write make a 14-byte
    // record, while block and H8 records are always 8 + 32 = 40.
    auto rec = [](uint8_t a, uint8_t c, uint32_t l, std::vector<uint8_t> d, size_t size) {
        std::vector<uint8_t> r(size, 0);
        r[0] = a;
        r[1] = c;
        memcpy(&r[4], &l, 4);
        std::copy(d.begin(), d.end(), r.begin() + 8);
        return r;
    };
    // Nine records for eight calls, since the first read makes two. The refused H8Write is among
    // them: its empty request does reach the device, unlike the block read without a buffer
    // further down. The last field is the room offered for the answer.
    const FakeRequest want[] = {
        { SMB_IOCTL_COMMAND_READ, rec(0xAE, 0xFF, 1, {}, 12), 1 },
        { SMB_IOCTL_COMMAND_READ, rec(0xAE, 0x00, 1, {}, 12), 1 },
        { SMB_IOCTL_COMMAND_WRITE, rec(0xAE, 0x10, 3, { 1, 2, 3 }, 14), 0 },
        { SMB_IOCTL_RECEIVE, rec(0xAE, 0, 5, {}, 12), 5 },
        { SMB_IOCTL_SEND, rec(0xAE, 0, 3, { 1, 2, 3 }, 14), 0 },
        { SMB_IOCTL_BLOCK_READ, rec(0xAE, 0x20, 32, {}, 40), 32 },
        { SMB_IOCTL_BLOCK_WRITE, rec(0xAE, 0x20, 3, { 1, 2, 3 }, 40), 0 },
        { SMB_IOCTL_H8_READ_WRITE, rec(SMBUS_EC_ADDRESS, 0, 3, { SMBUS_EC_OP_READ, 0x20, 1 }, 40), 3 },
        { SMB_IOCTL_H8_WRITE, rec(SMBUS_EC_ADDRESS, 0, 0, {}, 40), 0 },
    };
    // Must be an ASSERT, because the loop indexes want by the number of requests recorded.
    ASSERT_EQ(fake.requests.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < fake.requests.size(); ++i) {
        EXPECT_EQ(fake.requests[i].code, want[i].code) << i;
        EXPECT_EQ(fake.requests[i].in, want[i].in) << i;
        EXPECT_EQ(fake.requests[i].outLen, want[i].outLen) << i;
    }
    // The length and the buffer serve both ways: three bytes went out, and the two that came back
    // replaced both the count and the start of h8.
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(h8[0], 0);
    EXPECT_EQ(h8[1], 45);

    // Without a buffer the block read is refused unsent, its length set first.
    fake.requests.clear();
    len = 7;
    EXPECT_EQ(I2C_Block_Read(0xAE, 0x20, nullptr, &len), 87u);
    EXPECT_EQ(len, 32u);
    EXPECT_TRUE(fake.requests.empty());
}

TEST_F(Busgate, FailureTracesOfTheTwoKindsOfTransfer)
{
    // I2C_Receive reports its failure with the code, whereas H8ReadWrite leaves a line without
    // one; there the code is found only in the return value and the last error. Nothing answers at
    // address 0x50.
    debugOn();
    ASSERT_EQ(I2C_Open(), 1);
    fake.debug.clear();
    uint8_t b[4] = { 0 };
    uint32_t len = 1;
    EXPECT_EQ(I2C_Receive(0x50, b, 1), 1167u);
    EXPECT_EQ(H8ReadWrite(0x50, b, &len), 1167u);
    EXPECT_EQ(fake.debug, (std::vector<std::string>{
                              "SMB_DLL ===>>> I2C_Receive",
                              "SMB_DLL - I2C_Receive FAILURE: (1167)\n",
                              "SMB_DLL ===>>> H8ReadWrite",
                              "SMB_DLL <<<=== H8ReadWrite returning error",
                          }));
    EXPECT_EQ(fake.lastError, 1167u);
}

TEST_F(Busgate, CommandThenReadAsksForEveryByteAndTheLastDecides)
{
    // Only the last request decides the result. With failAt 0 the call returns 0 although the
    // first byte was never read, so a 0 from a read of several bytes does not vouch for all of
    // them.
    const struct {
        int failAt;      // which of the three requests fails
        uint32_t error;  // with this code
        uint32_t result;
    } cases[] = {
        { 0, 1167, 0 },
        { 1, 87, 0 },    // a refused request is no reason to stop either
        { 2, 1167, 1167 },
        { -1, 0, 0 },
    };
    for (const auto &c : cases) {
        ASSERT_EQ(I2C_Open(), 1);
        fake.requests.clear();
        fake.failRequest = c.failAt;
        fake.failError = c.error;
        uint8_t b[3] = { 0 };
        EXPECT_EQ(I2C_SendCommandThenRead(0xAE, 0x40, b, 3), c.result) << c.failAt;
        ASSERT_EQ(fake.requests.size(), 3u) << c.failAt;
        // The third request asks for command 0x40 + 2, so a failed request does not hold the
        // command back.
        EXPECT_EQ(fake.requests[2].in[1], 0x42) << c.failAt;
        // -1 makes no request fail; it is set before the close so that the planned error cannot
        // outlive its case.
        fake.failRequest = -1;
        I2C_Close();
    }
}

// --------------------------------------------------------------- service

TEST_F(Busgate, TheSemaphoreGrantAndItsDacl)
{
    // In Windows a NULL DACL lets everyone in and an empty one lets no one in, so the two must not
    // be confused. Here the NULL one is granted without an old list to merge, and the empty one
    // makes the call fail with error 13 and nothing written.
    const struct {
        FakeWorld::Dacl dacl;
        bool ok;
        bool merged; // the old DACL was merged into (not a NULL one)
    } cases[] = {
        { FakeWorld::NormalDacl, true, true },
        { FakeWorld::NullDacl, true, false },
        { FakeWorld::EmptyDacl, false, false },
    };
    for (const auto &c : cases) {
        fakeReset();
        fake.dacl = c.dacl;
        // A non-null marker: in the NULL DACL case the check passes only if the grant really
        // replaced it with null.
        fake.grantedOldAcl = reinterpret_cast<void *>(1);
        // The address of fake serves merely as a handle value that is not null.
        EXPECT_EQ(AddWorldPermissionToSemaphore(reinterpret_cast<OsHandle>(&fake)), c.ok) << c.dacl;
        if (c.ok) {
            EXPECT_EQ(fake.grantedRights, 0x00100002u) << "SYNCHRONIZE | SEMAPHORE_MODIFY_STATE";
            EXPECT_EQ(fake.grantedOldAcl != nullptr, c.merged) << c.dacl;
            EXPECT_EQ(fake.daclWrites, 1);
        } else {
            EXPECT_EQ(fake.lastError, 13u);
            EXPECT_EQ(fake.daclWrites, 0);
        }
    }
}

TEST_F(Busgate, CloseIsTrueWhenStoppingAndRemovingFail)
{
    ASSERT_EQ(I2C_Open(), 1);
    // Makes sure the close has a removal to attempt; otherwise deleteError would prove nothing.
    EXPECT_TRUE(g_busgate.InstalledByOpen);
    fake.stopError = 5;
    fake.deleteError = 5;
    EXPECT_EQ(I2C_Close(), 1);
    EXPECT_TRUE(fake.running);
    EXPECT_EQ(fake.semaphoreCount, 0) << "counted out even so";

    // Stopped by someone else, removal fails: still true.
    fake.stopError = 0;
    fake.running = false;
    EXPECT_EQ(I2C_Close(), 1);
    EXPECT_TRUE(fake.installed);
}

// Marks as another live process would hold them.
static const char USER1[] = "Global\\Zantor_DLL_User_ZEBI2C_1";
static const char STARTED[] = "Global\\Zantor_DLL_Started_ZEBI2C";
static const char INSTALLED[] = "Global\\Zantor_DLL_Installed_ZEBI2C";

TEST_F(Busgate, AServiceRunningBeforeAnyUserCameIsLeftAsItWas)
{
    // Started with the service manager: no detection, no count, no stop.
    fake.installed = fake.running = true;
    // With no devices a detection would fail, so the opens succeed only because a running service
    // is taken as it is.
    fake.devices.clear();
    ASSERT_EQ(I2C_Open(), 1);
    ASSERT_EQ(I2C_Open(), 1);
    EXPECT_FALSE(fake.semaphoreExists);
    EXPECT_EQ(fake.deviceListsOpened, 0);
    EXPECT_TRUE(fake.markHeld("Global\\Zantor_DLL_User_ZEBI2C_0"));
    EXPECT_EQ(I2C_Close(), 1);
    EXPECT_EQ(I2C_Close(), 1);
    EXPECT_TRUE(fake.running);
    EXPECT_TRUE(fake.installed);
    EXPECT_FALSE(fake.markHeld("Global\\Zantor_DLL_User_ZEBI2C_0")) << "no user any more";
}

TEST_F(Busgate, TheLastLiveUserStopsAndRemovesWhatBusgateSetUp)
{
    // Another process opened first: it installed and started the service
    // and holds its user mark and the two service marks.
    fake.installed = fake.running = true;
    fake.others = { "Global\\Zantor_DLL_User_ZEBI2C_0", STARTED, INSTALLED };
    ASSERT_EQ(I2C_Open(), 1);
    EXPECT_TRUE(fake.markHeld("Global\\Zantor_DLL_User_ZEBI2C_1")) << "the next free mark";
    EXPECT_TRUE(fake.markHeld(STARTED));
    EXPECT_TRUE(fake.markHeld(INSTALLED));
    // User mark 0 still belongs to the other process, so this close gives up its own marks and
    // leaves the service alone. STARTED stays in fake.others, yet markHeld turns false: it tells
    // of this process's marks only.
    EXPECT_EQ(I2C_Close(), 1);
    EXPECT_TRUE(fake.running) << "the other user lives";
    EXPECT_FALSE(fake.markHeld(STARTED));

    // Open again; then the other process dies: its marks go with it.
    ASSERT_EQ(I2C_Open(), 1);
    fake.others.clear();
    // The marks this process took while the other one lived are now all that says busgate started
    // and installed the service. Had it not taken them at its open, the service would be left
    // running, as one started from outside is.
    EXPECT_EQ(I2C_Close(), 1);
    EXPECT_FALSE(fake.running);
    EXPECT_FALSE(fake.installed) << "a busgate open installed it";
    EXPECT_FALSE(fake.markHeld(INSTALLED));
}

TEST_F(Busgate, AProgramsStartIsCountedOutByTheFirstStopRequest)
{
    // The count goes 1 at the start, 1 after the open and 0 after the first close, which leaves
    // the service running. The second close finds nothing left to count out and stops it.
    ASSERT_EQ(StartDriver(), 1);
    EXPECT_EQ(fake.semaphoreCount, 1);
    ASSERT_EQ(I2C_Open(), 1);
    EXPECT_EQ(fake.semaphoreCount, 1) << "the open found it running";
    EXPECT_EQ(I2C_Close(), 1);
    EXPECT_TRUE(fake.running);
    EXPECT_EQ(fake.semaphoreCount, 0);
    EXPECT_EQ(I2C_Close(), 1) << "the unload's";
    EXPECT_FALSE(fake.running);
    EXPECT_TRUE(fake.installed) << "no open installed it";
}

TEST_F(Busgate, ACountLeftByADeadProcessStopsNothingLate)
{
    // A dead user's start stays counted; the open's own count goes at close.
    fake.semaphoreExists = true;
    fake.semaphoreCount = 1;
    // The count goes from 1 to 2 and back to 1. It never reaches 0, so the stop has to follow from
    // there being no other live user, not from the count.
    ASSERT_EQ(I2C_Open(), 1);
    EXPECT_EQ(fake.semaphoreCount, 2);
    EXPECT_EQ(I2C_Close(), 1);
    EXPECT_FALSE(fake.running) << "the last live user";
    EXPECT_EQ(fake.semaphoreCount, 1);
}

static const char OWED[] = "Global\\Zantor_DLL_StopOwed_ZEBI2C";

TEST_F(Busgate, AStopAtZeroUnderAnotherLiveUserIsOwedToTheLast)
{
    // No STARTED mark is held here, so by itself a last close would leave this service running.
    // Only the flag raised by StopDriver makes the final close stop it.
    fake.installed = fake.running = true;
    fake.semaphoreExists = true;
    fake.others = { USER1 };
    ASSERT_EQ(I2C_Open(), 1);
    // Returns 1 although the service runs on: the request is recorded as owed, not refused.
    EXPECT_EQ(StopDriver(), 1);
    EXPECT_TRUE(fake.running) << "another process is a live user";
    EXPECT_TRUE(fake.flags[OWED]);
    EXPECT_EQ(I2C_Close(), 1);
    EXPECT_TRUE(fake.running) << "still not the last";
    fake.others.clear();
    // The process needs a user mark again before its close can be that of the last user.
    ASSERT_EQ(I2C_Open(), 1);
    EXPECT_EQ(I2C_Close(), 1);
    EXPECT_FALSE(fake.running) << "the last live user pays the owed stop";
    EXPECT_TRUE(fake.installed) << "started outside: not busgate's to remove";
    EXPECT_FALSE(fake.flags[OWED]);
}

TEST_F(Busgate, AStrangersObjectsAreAsIfTheyWereNotThere)
{
    // The first two cases differ only in who made the marks, and the outcome turns from left alone
    // to stopped and removed. In each case foreign names entries of others; the mutex has a flag
    // of its own.
    const struct {
        std::vector<std::string> others;   // held by other processes
        std::vector<std::string> foreign;  // of those, made by a stranger
        bool foreignMutex;
        bool serviceBefore;                // installed and running before the open
        bool runningAfter, installedAfter;
    } cases[] = {
        // Marks saying the service is busgate's: not believed, left as it was.
        { { STARTED, INSTALLED }, { STARTED, INSTALLED }, false, true, true, true },
        // The same marks made by busgate: believed, stopped and removed.
        { { STARTED, INSTALLED }, {}, false, true, false, false },
        // A stop owed by a stranger's word is no stop owed.
        { { OWED }, { OWED }, false, true, true, true },
        // A stranger's user slot is no live user: this close stops and removes.
        { { "Global\\Zantor_DLL_User_ZEBI2C_0" }, { "Global\\Zantor_DLL_User_ZEBI2C_0" }, false,
          false, false, false },
        // A stranger's mutex: the steps go unserialised and nothing is stopped or removed.
        { {}, {}, true, false, true, true },
    };
    for (const auto &c : cases) {
        fakeReset();
        fake.devices = { { true, multiSz({ "PCI\\VEN_8086&DEV_24D3" }), 0 } };
        // The handle from the round before belongs to a world that was just reset, so it is
        // dropped without being closed.
        g_busgate.ServiceLock = nullptr;
        DllAttach();
        fake.installed = fake.running = c.serviceBefore;
        fake.others = c.others;
        fake.foreign = c.foreign;
        fake.foreignMutex = c.foreignMutex;
        // Raises the flag only in the case where a stranger made the StopOwed event; an event that
        // was not set would ask for nothing and the case would prove nothing.
        fake.flags[OWED] = !c.foreign.empty() && c.foreign[0] == OWED;
        std::string what = c.others.empty() ? "stranger's mutex" : c.others[0];
        ASSERT_EQ(I2C_Open(), 1) << what;
        // The other processes go, but for a stranger's user slot.
        fake.others.erase(std::remove_if(fake.others.begin(), fake.others.end(),
                                         [](const std::string &n) { return n.find("User") == std::string::npos; }),
                          fake.others.end());
        // The open may have spoken of the lock as well; after this only the close can supply the
        // line looked for below.
        fake.debug.clear();
        EXPECT_EQ(I2C_Close(), 1) << what;
        EXPECT_EQ(fake.running, c.runningAfter) << what;
        EXPECT_EQ(fake.installed, c.installedAfter) << what;
        bool said = false;
        for (const std::string &l : fake.debug)
            said = said || l.find("service lock not held") != std::string::npos;
        EXPECT_EQ(said, c.foreignMutex) << what;
    }
    // Leaves no handle of the last case's world behind for TearDown.
    g_busgate.ServiceLock = nullptr;
}

TEST_F(Busgate, DriverPathFromTheRegistry)
{
    const std::string key = "Software\\ZEBI2C";
    // The library's own view is asked first, and a value found there settles the matter even if
    // empty: with "" there and C:\Tools in the 64-bit view, the path falls back to the library's
    // folder. A closing backslash is not doubled. The architecture picks the file name,
    // zebi2c64.sys for 9 and zebi2c.sys for 0.
    const struct {
        const char *own;    // nullptr: none in the library's own view
        const char *native; // nullptr: none in the 64-bit view
        int arch;
        const char *image;
    } cases[] = {
        { nullptr, nullptr, 9, "C:\\Lib\\zebi2c64.sys" },
        { nullptr, nullptr, 0, "C:\\Lib\\zebi2c.sys" },
        { "C:\\Drivers", nullptr, 9, "C:\\Drivers\\zebi2c64.sys" },
        { "C:\\Drivers\\", nullptr, 0, "C:\\Drivers\\zebi2c.sys" },
        { "", nullptr, 9, "C:\\Lib\\zebi2c64.sys" },
        { nullptr, "C:\\Tools", 9, "C:\\Tools\\zebi2c64.sys" },
        { "C:\\Drivers", "C:\\Tools", 9, "C:\\Drivers\\zebi2c64.sys" }, // own view wins
        { "", "C:\\Tools", 9, "C:\\Lib\\zebi2c64.sys" },            // present, though empty
    };
    for (const auto &c : cases) {
        fakeReset();
        fake.nativeArch = c.arch;
        DllAttach();
        // The stored text includes its closing zero, so an empty path is a value of one byte and
        // differs from no value.
        if (c.own)
            fake.registry[key]["Path"] = std::string(c.own) + '\0';
        if (c.native)
            fake.registry64[key]["Path"] = std::string(c.native) + '\0';
        ASSERT_EQ(InstallDriver(), 1);
        EXPECT_EQ(fake.imagePath, c.image) << (c.own ? c.own : "(none)") << " / "
                                           << (c.native ? c.native : "(none)") << " / " << c.arch;
    }
}

// ------------------------------------------------------------- bus model

TEST(SimulatedBus, RefusesWhatADeviceWouldNot)
{
    SmbusBus bus;
    smbusBusReset(&bus);
    // Sends one request with the same buffer for input and output, sized for the larger of the two
    // plus 8 spare bytes. The length field is set apart from the data, so a case can claim a
    // length that its data or the room for the answer does not fit.
    auto req = [&](uint32_t code, uint8_t address, uint8_t command, uint32_t length,
                   std::vector<uint8_t> data, uint32_t outLen) {
        std::vector<uint8_t> buf(std::max<size_t>(8 + data.size(), outLen) + 8, 0);
        buf[0] = address;
        buf[1] = command;
        memcpy(&buf[4], &length, 4);
        std::copy(data.begin(), data.end(), buf.begin() + 8);
        uint32_t got = 0;
        return smbusBusRequest(&bus, code, buf.data(), static_cast<uint32_t>(8 + data.size()),
                               buf.data(), outLen, &got);
    };
    EXPECT_EQ(req(SMB_IOCTL_COMMAND_READ, 0x50, 0, 1, { 0, 0, 0, 0 }, 1), SMBUS_NO_DEVICE);
    EXPECT_EQ(req(SMB_IOCTL_COMMAND_READ, 0xAF, 0, 1, { 0, 0, 0, 0 }, 1), SMBUS_OK) << "R/W bit";
    EXPECT_EQ(req(SMB_IOCTL_BLOCK_WRITE, 0xA0, 0, 1, std::vector<uint8_t>(32, 0), 0),
              SMBUS_WRITE_PROTECTED);
    // The record is of full size; the length 0 alone is refused.
    EXPECT_EQ(req(SMB_IOCTL_BLOCK_WRITE, 0xAE, 0, 0, std::vector<uint8_t>(32, 0), 0),
              SMBUS_BAD_PARAMETER);
    // Four bytes are asked for with room for two: the request fails and is not cut short.
    EXPECT_EQ(req(SMB_IOCTL_RECEIVE, 0xAE, 0, 4, { 0, 0, 0, 0 }, 2), SMBUS_BUFFER_SMALL);
    EXPECT_EQ(req(SMB_IOCTL_H8_READ_WRITE, 0xAE, 0, 1, std::vector<uint8_t>(32, 3), 32),
              SMBUS_NO_DEVICE) << "only the controller speaks H8";
    EXPECT_EQ(req(SMB_IOCTL_H8_WRITE, SMBUS_EC_ADDRESS, 0, 1, std::vector<uint8_t>(32, 0x7E), 0),
              SMBUS_BAD_PARAMETER);
    // Bits 2 to 13 of a control code hold the function: 0x12716410 shifted right by 2 and masked
    // with 0xFFF gives 0x904.
    EXPECT_EQ(req(0x12716410u, 0xAE, 0, 0, {}, 0), SMBUS_BAD_REQUEST) << "function 0x904";
}
