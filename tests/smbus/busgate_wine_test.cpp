// busgate.dll under Wine against the simulated ZEBI2C driver: real service
// manager, registry, semaphores, SetupAPI and debug output.
#include "busgate_loader.h"
#include "devfixture.h"
#include "output_capture.h"
#include "wine_support.h"
#include "../../sim/smbus/smbus_bus.h"
#include "../../sim/smbus/zebi2c_sim.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

// Google Test cases that drive the library through its exported calls and check the effects from
// outside: return values, last error, service state, semaphore count, registry values, named
// objects and debug lines. The BusgateWine fixture resets the machine, adds a supported controller
// and loads the library, and unloads it before cleaning up again. BusgateProcesses adds client
// programs that load the library too and keep in step with the test through named events.
// ChipsetWine takes the controller away so that a test can set up its own devices. The service,
// the registry values and the device list belong to the whole machine, so these tests must not run
// side by side.
static const char ICH4_ID[] = "PCI\\VEN_8086&DEV_24D3&SUBSYS_00000000&REV_02";
static const uint32_t NO_ACK = 1167; // ERROR_DEVICE_NOT_CONNECTED: nobody at the address
// The failure tests depend on this address staying unanswered: a simulated device placed here
// would turn their expected NO_ACK into success.
static const int32_t NOBODY = 0x50;

// Matches a part of a line, which suits reports whose tail is system message text. An empty list
// never matches.
static bool anyContains(const std::vector<std::string> &lines, const std::string &part)
{
    for (const std::string &l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

// Lines `want` appear in `lines` in this order (others may come between).
static ::testing::AssertionResult inOrder(const std::vector<std::string> &lines,
                                          const std::vector<std::string> &want)
{
    // Position of the search, which only moves forward. With lines A, B, A the wanted pair A, A is
    // found at 0 and 2, while the wanted pair B, B fails because nothing after index 1 equals B.
    size_t at = 0;
    for (const std::string &w : want) {
        while (at < lines.size() && lines[at] != w)
            ++at;
        if (at == lines.size()) {
            // The failure text carries the whole captured list, since the position of a misplaced
            // line is what explains the failure.
            std::string all;
            for (const std::string &l : lines)
                all += "  [" + l + "]\n";
            return ::testing::AssertionFailure() << "missing or out of order: \"" << w << "\" in\n"
                                                 << all;
        }
        // Steps past the match, so a line wanted twice must also appear twice, as the DllMain
        // entry line does for a load and an unload.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Devices, service and registry values outlive a test and even the test process. That is why this
// runs before a test as well as after it: a run that was cut short cannot influence the next one.
static void cleanWorld()
{
    removeTestDevices();
    removeServiceHard();
    setDebugValue(false);
    setPathValue(nullptr);
}

// A machine with a supported controller (row 8) and the library loaded.
class BusgateWine : public ::testing::Test {
protected:
    BusgateApi api;
    // The controller is added with the id that the parameter test expects back. A failed ASSERT
    // here makes Google Test skip the test body, but TearDown still runs and cleans up.
    void SetUp() override
    {
        cleanWorld();
        ASSERT_EQ(addTestDevice("ich4", { ICH4_ID }), 0u);
        ASSERT_TRUE(api.load(BUSGATE_DLL)) << GetLastError();
    }
    // The library goes first: its unload may still count out starts and stop or remove the
    // service. Cleaning the machine before that would let the unload work on a state the test did
    // not leave.
    void TearDown() override
    {
        api.unload();
        cleanWorld();
    }
    // An ASSERT leaves only this helper, not the calling test. After a failed open the test is
    // marked as failed but carries on with its next line.
    void open()
    {
        ASSERT_EQ(api.I2C_Open(), 1) << GetLastError();
    }
};

// ---------------------------------------------------------------- transfers

TEST_F(BusgateWine, CommandReadAndWriteRoundTripOnTheEeprom)
{
    open();
    uint8_t b[4] = { 0 };
    EXPECT_EQ(api.I2C_SendCommandThenRead(0xAE, 0x10, b, 4), 0u);
    // An untouched cell of this EEPROM holds its own address as its value, so four bytes from 0x10
    // read 0x10 to 0x13. Other tests use the same rule when they expect 0x33 or 0x42.
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{ 0x10, 0x11, 0x12, 0x13 }));

    const uint8_t data[] = { 0xDE, 0xAD, 0xBE };
    // The write starts one cell later, at 0x11. The next read from 0x10 must therefore show the
    // old 0x10 first and then the three new bytes, which also proves that the write did not begin
    // too early.
    EXPECT_EQ(api.I2C_SendCommandThenWrite(0xAE, 0x11, data, 3), 0u);
    EXPECT_EQ(api.I2C_SendCommandThenRead(0xAE, 0x10, b, 4), 0u);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{ 0x10, 0xDE, 0xAD, 0xBE }));

    // Command numbers wrap: 0xFF, then 0x00.
    EXPECT_EQ(api.I2C_SendCommandThenRead(0xAE, 0xFF, b, 2), 0u);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0x00);
}

TEST_F(BusgateWine, SendSetsTheAddressThatReceiveReadsFrom)
{
    open();
    const uint8_t write[] = { 0x80, 0x01, 0x02 };   // address 0x80, two data bytes
    // The first byte sent is the cell address and the others are data: 0x01 goes to cell 0x80 and
    // 0x02 to cell 0x81.
    EXPECT_EQ(api.I2C_Send(0xAE, write, 3), 0u);
    const uint8_t seek[] = { 0x7F };
    // A single byte only moves the read position and stores nothing. The receive below names no
    // address, so it starts at 0x7F, which still holds its own address, and runs on into 0x80 and
    // 0x81.
    EXPECT_EQ(api.I2C_Send(0xAE, seek, 1), 0u);
    uint8_t b[3] = { 0 };
    EXPECT_EQ(api.I2C_Receive(0xAE, b, 3), 0u);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 3), (std::vector<uint8_t>{ 0x7F, 0x01, 0x02 }));
}

TEST_F(BusgateWine, BlockTransfersAndTheReturnedLength)
{
    open();
    uint8_t block[32];
    // Gives 0xA0 to 0xBF, all different. None equals the untouched values 0x40 to 0x5F of the
    // target cells or the zeros in `got`, so a write or read that did nothing cannot pass.
    for (int i = 0; i < 32; ++i)
        block[i] = static_cast<uint8_t>(0xA0 ^ i);
    EXPECT_EQ(api.I2C_Block_Write(0xAE, 0x40, block, 32), 0u);
    uint8_t got[32] = { 0 };
    uint32_t len = 0;
    // The length is purely an output: it goes in as 0 and 32 bytes still come back. A caller must
    // therefore provide room for a full block of 32 bytes whatever it puts in `len`.
    EXPECT_EQ(api.I2C_Block_Read(0xAE, 0x40, got, &len), 0u);
    EXPECT_EQ(len, 32u);
    EXPECT_TRUE(std::equal(block, block + 32, got));

    // The controller's block 0 is shorter: the length is what came back.
    len = 0;
    EXPECT_EQ(api.I2C_Block_Read(SMBUS_EC_ADDRESS, 0, got, &len), 0u);
    EXPECT_EQ(len, SMBUS_EC_IDENT_LEN);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(got), len), SMBUS_EC_IDENT);

    // A failed block read leaves the length at 32.
    len = 7;
    EXPECT_EQ(api.I2C_Block_Read(NOBODY, 0, got, &len), NO_ACK);
    EXPECT_EQ(len, 32u);
}

TEST_F(BusgateWine, SpdEepromsHoldAPlausibleReadOnlyImage)
{
    open();
    for (int32_t address : { 0xA0, 0xA2 }) {
        uint8_t spd[64] = { 0 };
        ASSERT_EQ(api.I2C_SendCommandThenRead(address, 0, spd, 64), 0u);
        EXPECT_EQ(spd[2], 0x08) << "DDR2";
        // The DDR2 layout keeps the sum of bytes 0 to 62, modulo 256, in byte 63. The 8-bit type
        // does the modulo: 0xF0 + 0x20 leaves 0x10.
        uint8_t sum = 0;
        for (int i = 0; i < 63; ++i)
            sum = static_cast<uint8_t>(sum + spd[i]);
        EXPECT_EQ(spd[63], sum) << "SPD checksum at " << address;
        const uint8_t b = 0;
        // 19 is ERROR_WRITE_PROTECT. The device answers at its address but refuses the data, which
        // sets this case apart from NO_ACK.
        EXPECT_EQ(api.I2C_SendCommandThenWrite(address, 0, &b, 1), 19u) << "write-protected";
    }
    // Byte 98 is the last byte of the serial number in the DDR2 layout. Both variables start
    // equal, so if neither read delivers anything the comparison below fails as well.
    uint8_t s0 = 0, s1 = 0;
    api.I2C_SendCommandThenRead(0xA0, 98, &s0, 1);
    api.I2C_SendCommandThenRead(0xA2, 98, &s1, 1);
    EXPECT_NE(s0, s1) << "two modules, two serial numbers";
}

TEST_F(BusgateWine, H8RequestsReturnTheRepliesAndTheirCounts)
{
    open();
    // A request and the reply that replaces it in the same buffer. The first reply byte is a
    // status, 0 for success. The request is padded to make room: the ident text has 8 characters,
    // so with the status it needs a request of 9 bytes.
    struct Case {
        std::vector<uint8_t> request;
        std::vector<uint8_t> reply;
    } cases[] = {
        { { SMBUS_EC_OP_IDENT, 0, 0, 0, 0, 0, 0, 0, 0 },
          { 0, 'H', '8', 'E', 'C', '-', 'S', 'I', 'M' } },
        { { SMBUS_EC_OP_READ, 0x20, 2 }, { 0, 45, 38 } },
        { { SMBUS_EC_OP_READ, 0x30, 2, 0, 0, 0 }, { 0, 0x0B, 0xB8 } },
        { { 0x7E, 0, 0 }, { SMBUS_EC_STATUS_UNKNOWN } },
    };
    for (const Case &c : cases) {
        // Sized for a full 32-byte record and cleared for every case, so bytes of an earlier reply
        // cannot make a later one look right.
        uint8_t buf[32] = { 0 };
        std::copy(c.request.begin(), c.request.end(), buf);
        // The length works both ways: the request's size goes in and the reply's size comes out.
        // The padded read at 0x30 sends 6 bytes and gets 3 back, and the unknown request sends 3
        // and gets only its status byte.
        uint32_t len = static_cast<uint32_t>(c.request.size());
        ASSERT_EQ(api.H8ReadWrite(SMBUS_EC_ADDRESS, buf, &len), 0u) << int(c.request[0]);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), c.reply) << int(c.request[0]);
    }

    const uint8_t write[] = { SMBUS_EC_OP_WRITE, 0x40, 7, 8, 9 };
    EXPECT_EQ(api.H8Write(SMBUS_EC_ADDRESS, write, 5), 0u);
    // Reads back what H8Write stored. The trailing 0 is padding: three data bytes plus the status
    // need a request of 4.
    uint8_t buf[32] = { SMBUS_EC_OP_READ, 0x40, 3, 0 };
    uint32_t len = 4;
    EXPECT_EQ(api.H8ReadWrite(SMBUS_EC_ADDRESS, buf, &len), 0u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), (std::vector<uint8_t>{ 0, 7, 8, 9 }));

    // The reply must fit the request's length.
    uint8_t small[32] = { SMBUS_EC_OP_IDENT };
    // The array has 32 bytes, but the stated length counts, and 1 is too little for the 9-byte
    // ident reply. 122 is ERROR_INSUFFICIENT_BUFFER.
    len = 1;
    EXPECT_EQ(api.H8ReadWrite(SMBUS_EC_ADDRESS, small, &len), 122u);
}

TEST_F(BusgateWine, EveryTransferToAMissingDeviceFailsWithTheDeviceError)
{
    open();
    uint8_t b[32] = { 1, 2, 3 };
    uint32_t len = 3;
    EXPECT_EQ(api.I2C_SendCommandThenRead(NOBODY, 0, b, 1), NO_ACK);
    EXPECT_EQ(api.I2C_SendCommandThenWrite(NOBODY, 0, b, 1), NO_ACK);
    EXPECT_EQ(api.I2C_Receive(NOBODY, b, 1), NO_ACK);
    EXPECT_EQ(api.I2C_Send(NOBODY, b, 1), NO_ACK);
    EXPECT_EQ(api.I2C_Block_Read(NOBODY, 0, b, &len), NO_ACK);
    EXPECT_EQ(api.I2C_Block_Write(NOBODY, 0, b, 1), NO_ACK);
    // The failed block read above left 32 in `len`, so it is set again before it serves as a
    // request size. Unlike the block read, a failed H8ReadWrite leaves the caller's length alone.
    len = 3;
    EXPECT_EQ(api.H8ReadWrite(NOBODY, b, &len), NO_ACK);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(api.H8Write(NOBODY, b, 3), NO_ACK);
    // The result of a command-then-read is that of its last byte.
    EXPECT_EQ(api.I2C_SendCommandThenRead(0xAE, 0, b, 3), 0u);
}

TEST_F(BusgateWine, TransfersWithoutAnOpenChannelReturnInvalidHandle)
{
    uint8_t b[32] = { 0 };
    uint32_t len = 1;
    // Runs the eight transfers in a fixed order and collects their results, so the same check
    // serves before the open and after the close. The index of a wrong entry in the failure text
    // tells which call it was.
    auto all = [&] {
        std::vector<uint32_t> r;
        r.push_back(api.I2C_SendCommandThenRead(0xAE, 0, b, 1));
        r.push_back(api.I2C_SendCommandThenWrite(0xAE, 0, b, 1));
        r.push_back(api.I2C_Receive(0xAE, b, 1));
        r.push_back(api.I2C_Send(0xAE, b, 1));
        r.push_back(api.I2C_Block_Read(0xAE, 0, b, &len));
        r.push_back(api.I2C_Block_Write(0xAE, 0, b, 1));
        // The block read may have written to `len`, and the next call takes it as its request
        // size, so it is set again to keep both rounds alike.
        len = 1;
        r.push_back(api.H8ReadWrite(SMBUS_EC_ADDRESS, b, &len));
        r.push_back(api.H8Write(SMBUS_EC_ADDRESS, b, 3));
        return r;
    };
    // Eight entries with the value 6, ERROR_INVALID_HANDLE: the name refers to the code, not to
    // the count. A transfer added to the lambda needs one more entry here.
    const std::vector<uint32_t> six(8, 6u);
    EXPECT_EQ(all(), six) << "before I2C_Open";
    open();
    EXPECT_EQ(api.I2C_Close(), 1);
    EXPECT_EQ(all(), six) << "after I2C_Close";
}

TEST_F(BusgateWine, LengthsTheRecordCannotCarryAreRefusedUnsent)
{
    open();
    // Larger than any length used below, so the 33-byte requests stay inside the array even if a
    // call were to read them.
    uint8_t b[64] = { SMBUS_EC_OP_WRITE, 0x50 };
    uint32_t len = 33;
    // 87 is ERROR_INVALID_PARAMETER. The length is signed, so both 0 and -1 have to be refused; at
    // the other end 32 is the largest size a block or an H8 request may have, and 33 is one too
    // many.
    EXPECT_EQ(api.I2C_SendCommandThenRead(0xAE, 0, b, 0), 87u);
    EXPECT_EQ(api.I2C_SendCommandThenRead(0xAE, 0, b, -1), 87u);
    EXPECT_EQ(api.I2C_Block_Write(0xAE, 0, b, 33), 87u);
    EXPECT_EQ(api.H8ReadWrite(SMBUS_EC_ADDRESS, b, &len), 87u);
    EXPECT_EQ(len, 33u);
    EXPECT_EQ(api.H8Write(SMBUS_EC_ADDRESS, b, 33), 87u);
}

TEST_F(BusgateWine, TheDriverStartsWithTheParametersOfTheDetectedChipset)
{
    open();
    // A second handle, straight to the driver and next to the library's own, to ask the driver
    // what it was started with. It needs the running driver, hence the open first.
    HANDLE dev = CreateFileA("\\\\.\\ZEBI2C", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(dev, INVALID_HANDLE_VALUE);
    DWORD p[4] = { 0 }, got = 0;
    EXPECT_TRUE(DeviceIoControl(dev, ZEBI2C_SIM_IOCTL_PARAMETERS, NULL, 0, p, sizeof p, &got, NULL));
    CloseHandle(dev);
    // In the order chipset number, vendor, device, function. The two middle values are the VEN and
    // DEV parts of ICH4_ID.
    EXPECT_EQ(std::vector<DWORD>(p, p + 4), (std::vector<DWORD>{ 3, 0x8086, 0x24D3, 3 }));
}

TEST_F(BusgateWine, TheDriverRefusesToStartWithoutItsParameters)
{
    ASSERT_EQ(api.InstallDriver(), 1);
    // The service is installed but not started yet, and its parameters are removed in between. The
    // start below goes through the service manager because StartDriver would detect the chipset
    // and write the parameters again.
    deleteParameters();
    SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE svc = OpenServiceA(scm, "ZEBI2C", SERVICE_ALL_ACCESS);
    ASSERT_NE(svc, nullptr);
    EXPECT_FALSE(StartServiceA(svc, 0, NULL));
    CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(BusgateWine, ASecondOpenReusesTheHandle)
{
    DebugCapture &debug = debugCapture();
    // Each take hands over the lines so far and empties the capture. This one drops what came
    // before the test and the next one drops the first open, so the list checked below holds the
    // second open alone.
    debug.take();
    open();
    debug.take();
    open();
    std::vector<std::string> lines = debug.take();
    EXPECT_TRUE(inOrder(lines, { "SMB_DLL ===>>> I2C_Open\n", "SMB_DLL ===>>> SysSMBOpen",
                                 "SMB_DLL - SysSMBOpen - DeviceHandle already initialized",
                                 "SMB_DLL <<<=== SysSMBOpen returning TRUE\n",
                                 "SMB_DLL <<<=== I2C_Open returning TRUE\n" }));
    EXPECT_FALSE(contains(lines, "SMB_DLL ===>>> StartDriver")) << "the service runs already";
    uint8_t b = 0;
    EXPECT_EQ(api.I2C_SendCommandThenRead(0xAE, 0x33, &b, 1), 0u);
    EXPECT_EQ(b, 0x33);
    EXPECT_EQ(semaphoreCount(), 1) << "one process, one count";
}

// ---------------------------------------------------------- service control

TEST_F(BusgateWine, HarmlessConditionsSucceedWithTheirCodes)
{
    // An unlikely value that shows whether a call sets the last error itself: finding 0 afterwards
    // means it was written, not merely left over.
    SetLastError(0xDEAD);
    EXPECT_EQ(api.IsDriverInstalled(), 0);
    EXPECT_EQ(GetLastError(), 0u) << "not installed is no failure";
    EXPECT_EQ(api.RemoveDriver(), 1);
    // 1060 is ERROR_SERVICE_DOES_NOT_EXIST. The call reports success and passes the reason through
    // the last error, so callers must not take a nonzero code alone for a failure.
    EXPECT_EQ(GetLastError(), 1060u);
    SetLastError(0xDEAD);
    EXPECT_EQ(api.StopDriver(), 1) << "no start anywhere yet";
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(serviceState(), 0u);

    EXPECT_EQ(api.InstallDriverFile(nullptr), 0);
    EXPECT_EQ(GetLastError(), 87u);

    EXPECT_EQ(api.InstallDriver(), 1);
    EXPECT_EQ(api.InstallDriver(), 1) << "an existing service";
    EXPECT_EQ(GetLastError(), 0u) << "InstallDriver does not pass 1073 up";
    // Unlike InstallDriver, this call does pass on 1073, ERROR_SERVICE_EXISTS. The path it was
    // given is not applied to the existing service, so a changed driver path needs a removal
    // first.
    EXPECT_EQ(api.InstallDriverFile("C:\\Other\\zebi2c.sys"), 1);
    EXPECT_EQ(GetLastError(), 1073u);
    EXPECT_EQ(serviceImagePath(), libraryFolder() + "\\zebi2c64.sys") << "left unchanged";

    EXPECT_EQ(api.StartDriver(), 1);
    EXPECT_EQ(api.StartDriver(), 1);
    // 1056 is ERROR_SERVICE_ALREADY_RUNNING. The second start changes nothing in the service but
    // still counts, so the semaphore stands at 2 and both starts have to be counted out.
    EXPECT_EQ(GetLastError(), 1056u);
    EXPECT_EQ(semaphoreCount(), 2);

    // Two stops count down; the third stops; a fourth finds it stopped.
    EXPECT_EQ(api.StopDriver(), 1);
    EXPECT_EQ(api.StopDriver(), 1);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
    // The count went from 2 to 1 to 0 while the service kept running. Only a request that finds 0
    // sends the stop; one more then meets a stopped service and gets 1062,
    // ERROR_SERVICE_NOT_ACTIVE.
    EXPECT_EQ(api.StopDriver(), 1);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(api.StopDriver(), 1);
    EXPECT_EQ(GetLastError(), 1062u);
}

TEST_F(BusgateWine, EveryoneMayCountButNotChangeTheSemaphore)
{
    // Wine creates the semaphore without a DACL; the library gives it one.
    ASSERT_EQ(api.StartDriver(), 1) << GetLastError();
    HANDLE sem = OpenSemaphoreA(READ_CONTROL, FALSE, "Zantor_DLL_Semaphore_ZEBI2C");
    ASSERT_NE(sem, nullptr) << GetLastError();
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR sd = NULL;
    ASSERT_EQ(GetSecurityInfo(sem, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl,
                              NULL, &sd),
              0u);
    // A missing DACL would grant everyone full access, and reading its entry count would crash.
    // The fatal assertion covers both.
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    ACCESS_ALLOWED_ACE *ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void **>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // Just enough to wait on the semaphore and to release it. The mask is compared as a whole, so
    // an extra right such as WRITE_DAC fails the test.
    EXPECT_EQ(ace->Mask, static_cast<DWORD>(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE));
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = NULL;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    // SidStart is the first part of a SID stored inside the entry itself, so its address serves as
    // the SID pointer.
    EXPECT_TRUE(EqualSid(&ace->SidStart, everyone));
    FreeSid(everyone);
    // `dacl` and `ace` point into this block, so it may be freed only after their last use.
    LocalFree(sd);
    CloseHandle(sem);
}

// The DACL of a named object as GetSecurityInfo reads it back: each entry's
// type, rights and trustee.
struct Ace {
    BYTE type;
    DWORD mask;
    std::string sid;
    bool operator==(const Ace &o) const { return type == o.type && mask == o.mask && sid == o.sid; }
};

// An unreadable descriptor and a missing DACL both give an empty list, so a comparison with
// expected entries fails in either case. The entries keep their order, and the order takes part in
// the comparison.
static std::vector<Ace> daclOf(HANDLE object)
{
    std::vector<Ace> aces;
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR sd = NULL;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl,
                        NULL, &sd) != 0)
        return aces;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        // Plain allow and deny entries share this layout of header, mask and SID, so one pointer
        // type can read both. The entry's type is stored as well, and a deny entry does not pass
        // for an allow entry.
        ACCESS_ALLOWED_ACE *ace = nullptr;
        char *text = nullptr;
        if (GetAce(dacl, i, reinterpret_cast<void **>(&ace)) &&
            ConvertSidToStringSidA(&ace->SidStart, &text)) {
            aces.push_back({ ace->Header.AceType, ace->Mask, text });
            LocalFree(text);
        }
    }
    // Must come after the loop, because the entries read there lie inside this descriptor.
    LocalFree(sd);
    return aces;
}

// The owner's SID as text, "" when there is none.
static std::string ownerOf(HANDLE object)
{
    PSID owner = NULL;
    PSECURITY_DESCRIPTOR sd = NULL;
    std::string text;
    char *s = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, NULL, NULL,
                        NULL, &sd) == 0 &&
        owner && ConvertSidToStringSidA(owner, &s)) {
        text = s;
        LocalFree(s);
    }
    if (sd)
        LocalFree(sd);
    return text;
}

// Google Test finds this by argument lookup, so it has to stay in the same namespace as Ace. The
// stream is set back to decimal because the caller goes on using it.
static void PrintTo(const Ace &a, std::ostream *os)
{
    *os << "{" << int(a.type) << ", 0x" << std::hex << a.mask << std::dec << ", " << a.sid << "}";
}

TEST_F(BusgateWine, NamedObjectsAreGlobalAndOwnedByAdministrators)
{
    open();
    // The session's own namespace holds none of them; the semaphore keeps its name.
    for (const char *name : { "Zantor_DLL_User_ZEBI2C_0", "Zantor_DLL_Started_ZEBI2C",
                              "Zantor_DLL_Installed_ZEBI2C", "Zantor_DLL_StopOwed_ZEBI2C" }) {
        // A name without a prefix is looked up in the session's own namespace. Finding one of
        // these there would mean that programs in other sessions could not see it.
        HANDLE local = OpenEventA(SYNCHRONIZE, FALSE, name);
        EXPECT_EQ(local, nullptr) << name;
        if (local)
            CloseHandle(local);
    }
    HANDLE localMutex = OpenMutexA(SYNCHRONIZE, FALSE, "Zantor_DLL_Mutex_ZEBI2C");
    EXPECT_EQ(localMutex, nullptr);
    if (localMutex)
        CloseHandle(localMutex);
    HANDLE sem = OpenSemaphoreA(SYNCHRONIZE, FALSE, "Zantor_DLL_Semaphore_ZEBI2C");
    EXPECT_NE(sem, nullptr);
    if (sem)
        CloseHandle(sem);
    HANDLE mutex = OpenMutexA(READ_CONTROL, FALSE, "Global\\Zantor_DLL_Mutex_ZEBI2C");
    ASSERT_NE(mutex, nullptr) << GetLastError();
    // S-1-5-32-544 is the local Administrators group and S-1-5-18, used below, is the local system
    // account.
    EXPECT_EQ(ownerOf(mutex), "S-1-5-32-544");
    EXPECT_EQ(daclOf(mutex), (std::vector<Ace>{ { ACCESS_ALLOWED_ACE_TYPE, MUTEX_ALL_ACCESS, "S-1-5-32-544" },
                                                { ACCESS_ALLOWED_ACE_TYPE, MUTEX_ALL_ACCESS, "S-1-5-18" } }));
    CloseHandle(mutex);

    // Everyone, S-1-1-0, may wait on a mark and read its security but may not set or reset it.
    // Administrators and the system have full access.
    const std::vector<Ace> markDacl = { { ACCESS_ALLOWED_ACE_TYPE, EVENT_ALL_ACCESS, "S-1-5-32-544" },
                                        { ACCESS_ALLOWED_ACE_TYPE, EVENT_ALL_ACCESS, "S-1-5-18" },
                                        { ACCESS_ALLOWED_ACE_TYPE, SYNCHRONIZE | READ_CONTROL, "S-1-1-0" } };
    for (const char *name : { "Global\\Zantor_DLL_User_ZEBI2C_0", "Global\\Zantor_DLL_Started_ZEBI2C",
                              "Global\\Zantor_DLL_Installed_ZEBI2C", "Global\\Zantor_DLL_StopOwed_ZEBI2C" }) {
        HANDLE mark = OpenEventA(READ_CONTROL, FALSE, name);
        ASSERT_NE(mark, nullptr) << name << ": " << GetLastError();
        EXPECT_EQ(ownerOf(mark), "S-1-5-32-544") << name;
        EXPECT_EQ(daclOf(mark), markDacl) << name;
        CloseHandle(mark);
    }
    EXPECT_EQ(api.I2C_Close(), 1);
    // A named event disappears with its last handle, so a name that no longer opens shows that the
    // close gave up its mark.
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Global\\Zantor_DLL_User_ZEBI2C_0"), nullptr) << "no user left";
}

TEST_F(BusgateWine, ASemaphoreMadeFirstWithRoomForOneStallsNoOpen)
{
    // The semaphore is full from the start: a release would exceed its maximum of 1 and fails. The
    // open must start the service all the same, and the close must still stop and remove it.
    HANDLE sem = CreateSemaphoreA(NULL, 1, 1, "Zantor_DLL_Semaphore_ZEBI2C");
    ASSERT_NE(sem, nullptr);
    open();
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(api.I2C_Close(), 1);
    EXPECT_EQ(serviceState(), 0u);
    CloseHandle(sem);
}

// Threads break the one-thread-at-a-time rule: nothing may hang, a transfer
// may only succeed or find the channel closed (6), and the driver ends
// stopped and removed.
static DWORD WINAPI openReadCloseRounds(void *param)
{
    // All threads share one loaded library, so a close in one thread can shut the channel under a
    // transfer running in another.
    BusgateApi &api = *static_cast<BusgateApi *>(param);
    DWORD bad = 0;
    for (int round = 0; round < 10; ++round) {
        if (api.I2C_Open() != 1)
            bad++;
        for (int t = 0; t < 4; ++t) {
            uint8_t b = 0;
            uint32_t e = api.I2C_SendCommandThenRead(0xAE, 0x42, &b, 1);
            // Two results are acceptable: 0 with the cell's own value 0x42, or 6 when another
            // thread has closed the channel. Success with a wrong byte counts as bad, since it
            // would mean mixed-up transfers.
            if ((e != 0 && e != 6) || (e == 0 && b != 0x42))
                bad++;
        }
        api.I2C_Close();
    }
    // The count of bad steps becomes the thread's exit code, which the test collects after the
    // wait.
    return bad;
}

TEST_F(BusgateWine, FourThreadsOpeningReadingAndClosingAtOnce)
{
    HANDLE threads[4];
    for (HANDLE &t : threads)
        t = CreateThread(NULL, 0, openReadCloseRounds, &api, 0, NULL);
    ASSERT_EQ(WaitForMultipleObjects(4, threads, TRUE, 120000), WAIT_OBJECT_0) << "hung";
    for (HANDLE t : threads) {
        // Starts at a nonzero value, so a failed query of the exit code shows up as a failure
        // instead of a clean run.
        DWORD bad = 99;
        GetExitCodeThread(t, &bad);
        EXPECT_EQ(bad, 0u) << "failed opens, or transfers other than 0 and 6";
        CloseHandle(t);
    }
    EXPECT_EQ(serviceState(), 0u);
}

TEST_F(BusgateWine, RemovingARunningServiceLeavesTheDeletePending)
{
    ASSERT_EQ(api.StartDriver(), 1);
    ASSERT_EQ(api.StartDriver(), 1);
    EXPECT_EQ(api.RemoveDriver(), 1);     // counts down to 1, deletes while it runs
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(api.RemoveDriver(), 1);     // down to 0, delete already pending
    EXPECT_EQ(GetLastError(), 1072u);
    EXPECT_EQ(api.StopDriver(), 1);       // at 0: stops, and the delete completes
    // Windows completes a pending delete once the service has stopped and its handles are closed,
    // which may take a moment. The loop allows up to 100 times 20 ms, about 2 seconds.
    for (int i = 0; i < 100 && serviceState() != 0; ++i)
        Sleep(20);
    EXPECT_EQ(serviceState(), 0u);
}

TEST_F(BusgateWine, OpenInstallsAndStartsCloseStopsAndRemoves)
{
    open();
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(semaphoreCount(), 1);
    EXPECT_EQ(api.I2C_Close(), 1);
    // 0 and not -1: the count has run out, but the library is still loaded and keeps the semaphore
    // in existence.
    EXPECT_EQ(semaphoreCount(), 0);
    EXPECT_EQ(serviceState(), 0u) << "installed by this open, stopped by this close: removed";
    EXPECT_EQ(api.I2C_Close(), 1) << "a second close is harmless";
}

TEST_F(BusgateWine, NoSupportedChipsetFailsTheOpenWith1168)
{
    // Takes away the controller that SetUp added. 1168 is ERROR_NOT_FOUND, and clearing the last
    // error first makes sure the code comes from this open.
    removeTestDevices();
    SetLastError(0);
    EXPECT_EQ(api.I2C_Open(), 0);
    EXPECT_EQ(GetLastError(), 1168u);
    EXPECT_NE(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(semaphoreCount(), -1) << "no start request was made";
    EXPECT_EQ(api.I2C_Close(), 1);
    EXPECT_EQ(serviceState(), 0u) << "the service this open installed is removed";
}

struct PathCase {
    const char *value;   // nullptr: no Path value
    const char *image;   // nullptr: the library's folder and zebi2c64.sys
};

TEST_F(BusgateWine, DriverFileFollowsPathOrTheLibrarysFolder)
{
    // 508 characters: 3 for the drive and 505 for the folder. With the backslash and the 12
    // characters of the file name the full path would need 521.
    const std::string longFolder = "C:\\" + std::string(505, 'x');
    const PathCase cases[] = {
        { nullptr, nullptr },
        { "C:\\Drivers", "C:\\Drivers\\zebi2c64.sys" },
        { "C:\\Drivers\\", "C:\\Drivers\\zebi2c64.sys" },
        { "", nullptr },                  // empty: the library's folder
        { longFolder.c_str(), nullptr },  // no room for the file name
    };
    // Every supported test host is x64: the 64-bit file, also for a 32-bit
    // library and from the Path folder, where the 32-bit one cannot load.
    const std::string own = libraryFolder() + "\\zebi2c64.sys";
    for (const PathCase &c : cases) {
        setPathValue(c.value);
        ASSERT_EQ(api.InstallDriver(), 1);
        EXPECT_EQ(serviceImagePath(), c.image ? c.image : own) << (c.value ? c.value : "(none)");
        // An existing service keeps its old path when InstallDriver is called again, so without
        // this removal every case after the first would see the first one's path.
        removeServiceHard();
    }
}

TEST_F(BusgateWine, OwnRegistryViewFirstThenThe64BitOne)
{
    // A 32-bit library reads its own (Wow6432Node) view first; a 64-bit
    // library has only the one.
    const bool wow64 = sizeof(void *) == 4;
    // Only the 64-bit view is set at this point, so a 32-bit library has to fall back to it. Once
    // the other view is set too, a 32-bit library must prefer its own, while a 64-bit one still
    // sees C:\Tools.
    setPathValue("C:\\Tools", VIEW_64);
    ASSERT_EQ(api.InstallDriver(), 1);
    EXPECT_EQ(serviceImagePath(), "C:\\Tools\\zebi2c64.sys") << "set by the 64-bit tools only";
    removeServiceHard();
    setPathValue("C:\\Drivers", VIEW_32);
    ASSERT_EQ(api.InstallDriver(), 1);
    EXPECT_EQ(serviceImagePath(), wow64 ? "C:\\Drivers\\zebi2c64.sys" : "C:\\Tools\\zebi2c64.sys")
        << "set in both views";
    removeServiceHard();

    // The library has been loaded since SetUp, so this also shows that a Debug value set later
    // takes effect without a reload.
    setDebugValue(true, VIEW_64);
    DebugCapture &debug = debugCapture();
    debug.take();
    EXPECT_EQ(api.RemoveDriver(), 1);
    EXPECT_TRUE(anyContains(debug.take(), "service not installed. Continuing without error."))
        << "Debug set by the 64-bit tools";
}

// The tests of this group run other processes that load the library too.
class BusgateProcesses : public BusgateWine {
protected:
    // Builds a line such as "client" "dll" open read close. The quotes keep paths with spaces in
    // one piece, while the steps stay unquoted and reach the client as separate arguments, to be
    // carried out in order.
    std::string client(const std::string &steps)
    {
        return std::string("\"") + BUSGATE_CLIENT + "\" \"" + BUSGATE_DLL + "\" " + steps;
    }
    // Creates the event or opens the existing one of that name. It is a manual-reset event, so it
    // stays set for later waits for as long as some process holds a handle to it.
    static void signal(const char *name)
    {
        HANDLE h = CreateEventA(NULL, TRUE, FALSE, name);
        SetEvent(h);
        CloseHandle(h);
    }
    // Creates the event if the other side has not done so yet, so the wait may begin first. It
    // gives up after 60 seconds and returns false, which ends the test through ASSERT_TRUE instead
    // of hanging it.
    static bool waitFor(const char *name)
    {
        HANDLE h = CreateEventA(NULL, TRUE, FALSE, name);
        bool ok = WaitForSingleObject(h, 60000) == WAIT_OBJECT_0;
        CloseHandle(h);
        return ok;
    }
};

TEST_F(BusgateProcesses, TheServiceRunsUntilTheLastUserCloses)
{
    // A starts the service; B finds it running; A leaves first.
    HANDLE a = startProgram(client("open signal:zt.a.open wait:zt.a.go read close"));
    // Without this wait B might reach the service first, and the roles of starter and later user
    // would be swapped.
    ASSERT_TRUE(waitFor("zt.a.open"));
    HANDLE b = startProgram(client("open signal:zt.b.open wait:zt.b.go read close"));
    ASSERT_TRUE(waitFor("zt.b.open"));
    EXPECT_EQ(semaphoreCount(), 1) << "A's start; B found it running";
    signal("zt.a.go");
    EXPECT_EQ(waitProgram(a), 0);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(semaphoreCount(), -1) << "gone with A, the only process that counted";
    signal("zt.b.go");
    EXPECT_EQ(waitProgram(b), 0) << "B's transfer after A's close and unload";
    EXPECT_EQ(serviceState(), 0u) << "A's open installed it: the last user removes it";
}

TEST_F(BusgateProcesses, AServiceStartedOutsideBusgateKeepsRunning)
{
    ASSERT_TRUE(startServiceOutside());
    EXPECT_EQ(waitProgram(startProgram(client("open read close"))), 0);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
    // The same from this process, where the library stays loaded after the close instead of going
    // away with a client.
    open();
    EXPECT_EQ(api.I2C_Close(), 1);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(BusgateProcesses, AUserKilledWithoutCloseIsNoUserAnyMore)
{
    HANDLE a = startProgram(client("open signal:zt.k.a wait:zt.k.never"));
    ASSERT_TRUE(waitFor("zt.k.a"));
    HANDLE b = startProgram(client("open signal:zt.k.b wait:zt.k.go read close"));
    ASSERT_TRUE(waitFor("zt.k.b"));
    // A terminated process never runs the library's unload code, so nothing is counted out or
    // closed by the library. Windows closes its handles, and that is all the others can notice.
    ASSERT_TRUE(TerminateProcess(a, 1));
    // Also waits until the process has really ended, so its handles are gone before B goes on. The
    // 1 is the exit code passed to TerminateProcess.
    EXPECT_EQ(waitProgram(a), 1);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
    signal("zt.k.go");
    EXPECT_EQ(waitProgram(b), 0);
    EXPECT_EQ(serviceState(), 0u) << "B, the last live user, stops and removes what A's open set up";
}

TEST_F(BusgateProcesses, StartThenOpenCloseAndUnloadStopsAtTheSecondRequest)
{
    HANDLE c = startProgram(client("start open read close signal:zt.3.closed wait:zt.3.go"));
    ASSERT_TRUE(waitFor("zt.3.closed"));
    // The start raised the count to 1 and the open found the service running. The close counted 1
    // down to 0 without stopping, so the unload is the request that finds 0 and sends the stop.
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING)) << "the close counted the start out";
    signal("zt.3.go");
    EXPECT_EQ(waitProgram(c), 0);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_STOPPED))
        << "stopped at unload; installed by StartDriver, not by an open: kept";
}

TEST_F(BusgateProcesses, AHolderOfTheMutexThatDiesDelaysNobody)
{
    HANDLE g = startProgram(client("grab signal:zt.m.held wait:zt.m.never"));
    ASSERT_TRUE(waitFor("zt.m.held"));
    // Killing the holder leaves the mutex abandoned. Windows then gives it to the next waiter
    // together with a notice, and the library has to accept that as ownership instead of treating
    // it as an error.
    ASSERT_TRUE(TerminateProcess(g, 1));
    waitProgram(g);
    DWORD t0 = GetTickCount();
    open();
    // The unsigned difference stays right even when the tick counter wraps around between the two
    // calls.
    EXPECT_LT(GetTickCount() - t0, 10000u) << "the abandoned mutex is taken at once";
    EXPECT_EQ(api.I2C_Close(), 1);
    EXPECT_EQ(serviceState(), 0u);
}

TEST_F(BusgateProcesses, StartsOfSeveralProcessesAreCountedOut)
{
    // This process keeps the semaphore alive between the clients.
    ASSERT_EQ(api.StartDriver(), 1);
    HANDLE c = startProgram(client("start signal:zt.s.up wait:zt.s.go"));
    ASSERT_TRUE(waitFor("zt.s.up"));
    EXPECT_EQ(semaphoreCount(), 2);
    signal("zt.s.go");
    EXPECT_EQ(waitProgram(c), 0);
    EXPECT_EQ(semaphoreCount(), 1) << "the client's unload counted its start out";
    // The count goes from 1 to 2 with the client's start and back to 0 with its two stops. The
    // second stop used up this process's start, since the semaphore does not record who counted.
    EXPECT_EQ(waitProgram(startProgram(client("start stop stop"))), 0);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(semaphoreCount(), 0) << "one of this process's start too: any stop counts any start out";
    EXPECT_EQ(waitProgram(startProgram(client("stop"))), 0);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING))
        << "a stop request at 0 under a live user (this process) is owed to it";
    // The unload makes this process the last live user to leave, so the stop owed since the
    // client's request at 0 is sent now.
    api.unload();
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_STOPPED)) << "sent by the last live user";
}

// The service as the checks see it: none, installed and stopped, running.
enum World { NO_SERVICE, INSTALLED_STOPPED, RUNNING_OUTSIDE };

static const char *worldName(World w)
{
    return w == NO_SERVICE ? "no service" : w == INSTALLED_STOPPED ? "installed, stopped"
                                                                   : "started outside busgate";
}

// Goes through the service manager and past the library, so the library's counts and marks know
// nothing of this stop.
static void stopServiceOutside()
{
    SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE svc = scm ? OpenServiceA(scm, "ZEBI2C", SERVICE_ALL_ACCESS) : NULL;
    SERVICE_STATUS st;
    if (svc) {
        ControlService(svc, SERVICE_CONTROL_STOP, &st);
        CloseServiceHandle(svc);
    }
    if (scm)
        CloseServiceHandle(scm);
}

// Expects a machine without the service, so callers run removeServiceHard first; for NO_SERVICE it
// merely checks that. INSTALLED_STOPPED is reached by starting the service and stopping it again.
// Returns false when the wanted state is not there.
static bool makeWorld(World w)
{
    if (w == NO_SERVICE)
        return serviceState() == 0;
    if (!startServiceOutside())
        return false;
    if (w == INSTALLED_STOPPED)
        stopServiceOutside();
    return serviceState() == (w == INSTALLED_STOPPED ? SERVICE_STOPPED : SERVICE_RUNNING);
}

// A stop takes a moment to arrive; a state still pending counts as not there yet.
static DWORD settledState()
{
    DWORD s = serviceState();
    // Waits about 2 seconds at most. After that the pending state itself is returned and fails the
    // caller's comparison.
    for (int i = 0; i < 100 && (s == SERVICE_STOP_PENDING || s == SERVICE_START_PENDING); ++i) {
        Sleep(20);
        s = serviceState();
    }
    return s;
}

TEST_F(BusgateProcesses, AProgramsStartAndStopLeaveNothingRunningAtItsExit)
{
    // Each program's own start and stop, alone: StartDriver installed it, so it stays installed.
    EXPECT_EQ(waitProgram(startProgram(client("start stop"))), 0);
    EXPECT_EQ(settledState(), static_cast<DWORD>(SERVICE_STOPPED)) << "stopped at unload";

    // A installs and starts by opening; B starts too; A leaves; B stops and leaves.
    removeServiceHard();
    // A's open and B's start both count, which makes 2. A's close leaves 1 and B's stop leaves 0,
    // still running; B's unload then finds 0 and stops the service. The removal follows because an
    // open had installed it.
    HANDLE a = startProgram(client("open signal:zt.ss.a wait:zt.ss.a.go read close"));
    ASSERT_TRUE(waitFor("zt.ss.a"));
    HANDLE b = startProgram(client("start signal:zt.ss.b wait:zt.ss.b.go stop"));
    ASSERT_TRUE(waitFor("zt.ss.b"));
    signal("zt.ss.a.go");
    EXPECT_EQ(waitProgram(a), 0);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING)) << "B's start still counts";
    signal("zt.ss.b.go");
    EXPECT_EQ(waitProgram(b), 0);
    EXPECT_EQ(settledState(), 0u) << "B, the last live user, stops and removes what A's open set up";
}

TEST_F(BusgateProcesses, AStopAtZeroUnderAnotherLiveUserIsLeftToTheLastUser)
{
    // The same schedule from two starting points. The enumerator's number becomes part of the
    // event names, zt.o.0. and zt.o.2., so a round cannot be released by events of the round
    // before.
    for (World before : { NO_SERVICE, RUNNING_OUTSIDE }) {
        SCOPED_TRACE(worldName(before));
        removeServiceHard();
        ASSERT_TRUE(makeWorld(before));
        // B starts; A opens the running service; B opens, reads, closes and stops at 0.
        std::string t = std::string("zt.o.") + std::to_string(before) + ".";
        HANDLE b = startProgram(client("start signal:" + t + "b wait:" + t + "b.go open read close stop "
                                       "signal:" + t + "b.done wait:" + t + "b.end"));
        ASSERT_TRUE(waitFor((t + "b").c_str()));
        HANDLE a = startProgram(client("open signal:" + t + "a wait:" + t + "a.go read read close"));
        ASSERT_TRUE(waitFor((t + "a").c_str()));
        // B's close counts its start out, from 1 to 0, and its stop then finds 0. With A still
        // reading that stop may not be carried out, only noted for later.
        signal((t + "b.go").c_str());
        ASSERT_TRUE(waitFor((t + "b.done").c_str()));
        EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING)) << "A still has it open";
        // B has to be gone before A goes on. Otherwise A would not be the last live user and the
        // owed stop would not fall to it.
        signal((t + "b.end").c_str());
        EXPECT_EQ(waitProgram(b), 0);
        signal((t + "a.go").c_str());
        EXPECT_EQ(waitProgram(a), 0) << "A's reads after B's stop";
        EXPECT_EQ(settledState(), static_cast<DWORD>(SERVICE_STOPPED))
            << "the owed stop, sent by A as the last live user; StartDriver's install stays";
    }
}

TEST_F(BusgateProcesses, AStopAtZeroWithNoOtherUserStopsEvenAServiceStartedOutside)
{
    ASSERT_TRUE(startServiceOutside());
    HANDLE a = startProgram(client("open signal:zt.z.a wait:zt.z.go read close"));
    ASSERT_TRUE(waitFor("zt.z.a"));
    // Counted in and out first: without the semaphore a stop request touches nothing.
    ASSERT_EQ(api.StartDriver(), 1);
    ASSERT_EQ(api.StopDriver(), 1);
    // The pair above took the count to 1 and back to 0, so this request finds 0. With A still
    // active it is noted rather than sent.
    EXPECT_EQ(api.StopDriver(), 1);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING)) << "A is a live user";
    signal("zt.z.go");
    EXPECT_EQ(waitProgram(a), 0);
    EXPECT_EQ(settledState(), static_cast<DWORD>(SERVICE_STOPPED)) << "owed to A, sent at its close";

    removeServiceHard();
    ASSERT_TRUE(makeWorld(RUNNING_OUTSIDE));
    // One request is enough this time: the library has stayed loaded, so its semaphore still
    // exists at 0.
    EXPECT_EQ(api.StopDriver(), 1);
    EXPECT_EQ(settledState(), static_cast<DWORD>(SERVICE_STOPPED)) << "nobody else: stopped at once";
}

// What a stranger's object made first may still do: keep a service
// running. It never makes busgate stop or remove one.
TEST_F(BusgateProcesses, ObjectsAStrangerMadeFirstDecideNoStopAndNoRemoval)
{
    // In the first case the marks claim that busgate started and installed a service which was in
    // fact started outside. Believing them would make the close stop and remove it, so
    // SERVICE_RUNNING is expected. The two mutex cases deny the library its lock, and the service
    // its own open started is then left running.
    const struct {
        const char *squat;
        World before;
        DWORD after;      // service state after one user's open, read and close
        bool unguarded;   // the close says it left the service alone
    } cases[] = {
        { "squat:Started squat:Installed", RUNNING_OUTSIDE, SERVICE_RUNNING, false },
        { "squat:Installed", INSTALLED_STOPPED, SERVICE_STOPPED, false },
        { "squat:StopOwed", RUNNING_OUTSIDE, SERVICE_RUNNING, false },
        { "squat:User_ZEBI2C_0", NO_SERVICE, 0, false },
        { "squatlock:held", NO_SERVICE, SERVICE_RUNNING, true },
        { "squatlock:closed", NO_SERVICE, SERVICE_RUNNING, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.squat) + " / " + worldName(c.before));
        removeServiceHard();
        ASSERT_TRUE(makeWorld(c.before));
        std::string t = std::string("zt.q.") + std::to_string(&c - cases) + ".";
        HANDLE squatter = startProgram(client(std::string(c.squat) + " signal:" + t + "up wait:" +
                                              t + "end"));
        // The stranger's objects must exist before this process opens; otherwise the library would
        // create them itself and the case would test nothing.
        ASSERT_TRUE(waitFor((t + "up").c_str()));
        DebugCapture &debug = debugCapture();
        debug.take();
        DWORD t0 = GetTickCount();
        open();
        uint8_t b = 0;
        EXPECT_EQ(api.I2C_SendCommandThenRead(0xAE, 0x42, &b, 1), 0u);
        EXPECT_EQ(api.I2C_Close(), 1);
        EXPECT_LT(GetTickCount() - t0, 10000u) << "no wait on a stranger's mutex";
        EXPECT_EQ(settledState(), c.after);
        EXPECT_EQ(anyContains(debug.take(), "service lock not held"), c.unguarded);
        signal((t + "end").c_str());
        EXPECT_EQ(waitProgram(squatter), 0);
        // A fresh load drops the handles and the remembered state of this case, so the next one
        // starts as a new user does.
        api.unload();
        ASSERT_TRUE(api.load(BUSGATE_DLL));
    }
}

// Random schedules of several programs at once, from each starting state:
// no live user's transfer fails, and afterwards the service is as it was
// before the first user came, except that a StopDriver may have found
// nobody else and stopped it. A StopDriver may find the service removed
// already (1060): the starts it counts are shared, and so are their stops.
// BUSGATE_SCHEDULES sets how many (and BUSGATE_SEED the first seed) for
// longer runs by hand.
static const char *const Programs[] = {
    "open read read close",
    "open read sleep:30 read close",
    "start open read close stop?",
    "start stop?",
    "start sleep:20 stop?",
    "stop?",
    "open read threads:3 close",
    "sleep:40 open read close",
};

// A missing or empty variable gives the fallback. So does a text that does not fit: Windows then
// returns the size needed, which is not below the buffer size. Text that is not a number gives 0.
static unsigned envNumber(const char *name, unsigned fallback)
{
    char text[32];
    DWORD n = GetEnvironmentVariableA(name, text, sizeof text);
    return n > 0 && n < sizeof text ? static_cast<unsigned>(strtoul(text, NULL, 10)) : fallback;
}

TEST_F(BusgateProcesses, RandomSchedulesKeepUsersServedAndLeaveTheServiceAsItWas)
{
    unsigned count = envNumber("BUSGATE_SCHEDULES", 36);
    // The tick count gives a new series of schedules on each run. The seed is part of every
    // failure text, and setting BUSGATE_SEED to it repeats the same choices, though not the exact
    // timing between processes.
    unsigned seed0 = envNumber("BUSGATE_SEED", GetTickCount());
    const World worlds[] = { NO_SERVICE, INSTALLED_STOPPED, RUNNING_OUTSIDE };
    for (unsigned k = 0; k < count; ++k) {
        unsigned seed = seed0 + k;
        srand(seed);
        // Consecutive seeds step through the three starting states, so any three schedules in a
        // row cover them all.
        World before = worlds[seed % 3];
        removeServiceHard();
        ASSERT_TRUE(makeWorld(before));
        std::string tag = "zt.r." + std::to_string(seed) + ".";
        int processes = 3 + rand() % 4;
        bool kill = rand() % 3 == 0;
        // These record whether any program calls StartDriver or StopDriver, because that decides
        // which final states the checks below accept.
        bool starts = false, stops = false;
        std::string told = std::string("seed ") + std::to_string(seed) + ", " + worldName(before) + ":";
        std::vector<HANDLE> runs;
        // With a kill, a keeper stays a live user until the victim is dead:
        // a user killed alone leaves what it set up (that is documented).
        HANDLE keeper = NULL, victim = NULL;
        if (kill) {
            keeper = startProgram(client("open signal:" + tag + "k wait:" + tag + "k.go read close"));
            ASSERT_TRUE(waitFor((tag + "k").c_str()));
            told += " [keeper]";
        }
        // -1 matches no index, so without a kill every program runs to its end.
        int victimAt = kill ? rand() % processes : -1;
        for (int i = 0; i < processes; ++i) {
            std::string program = Programs[rand() % (sizeof Programs / sizeof *Programs)];
            if (i == victimAt) {
                // The victim reports that it has started or opened and then waits for an event
                // nobody sets, so it is certain to be alive and using the service when it is
                // killed.
                program = (rand() % 2 ? "start" : "open read") + std::string(" signal:") + tag +
                          "v wait:" + tag + "never";
                starts = starts || program[0] == 's';
            } else {
                starts = starts || program.find("start") != std::string::npos;
                stops = stops || program.find("stop") != std::string::npos;
            }
            told += " [" + program + "]";
            HANDLE h = startProgram(client(program));
            ASSERT_NE(h, nullptr) << told;
            (i == victimAt ? victim : h) = h;
            if (i != victimAt)
                runs.push_back(h);
            // Staggers the starts by up to 24 ms, so that opens, closes and stops overlap
            // differently from one schedule to the next.
            Sleep(rand() % 25);
        }
        if (victim) {
            ASSERT_TRUE(waitFor((tag + "v").c_str())) << told;
            Sleep(rand() % 50);
            TerminateProcess(victim, 1);
            EXPECT_EQ(waitProgram(victim), 1) << told;
            // The keeper is released only after the victim has ended. It joins the list so that
            // its own read and close are checked like those of the others.
            signal((tag + "k.go").c_str());
            runs.push_back(keeper);
        }
        for (HANDLE h : runs)
            EXPECT_EQ(waitProgram(h, 240000), 0) << told << ": a program's step failed";
        DWORD after = settledState();
        // An open's install is removed again, but one made by StartDriver stays. So a stopped
        // service is accepted here if some program called StartDriver; otherwise nothing may be
        // left.
        if (before == NO_SERVICE)
            EXPECT_TRUE(after == 0 || (starts && after == SERVICE_STOPPED)) << told << " ends " << after;
        else if (before == INSTALLED_STOPPED)
            EXPECT_EQ(after, static_cast<DWORD>(SERVICE_STOPPED)) << told;
        else
            EXPECT_TRUE(after == SERVICE_RUNNING || (stops && after == SERVICE_STOPPED))
                << told << " ends " << after;
        // Stops at the first bad schedule, so its seed and program list are not buried under
        // failures of later ones.
        if (HasFailure())
            break;
    }
}

TEST_F(BusgateProcesses, EightProcessesOpenTransferAndCloseAtOnce)
{
    std::vector<HANDLE> runs;
    for (int i = 0; i < 8; ++i)
        runs.push_back(startProgram(client("loop:15")));
    for (HANDLE h : runs)
        EXPECT_EQ(waitProgram(h, 240000), 0);
    // This process never started or opened anything, so it holds no semaphore of its own, and the
    // name is gone once the last client has exited.
    EXPECT_EQ(semaphoreCount(), -1) << "every user has gone";
    EXPECT_NE(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));
}

// ------------------------------------------------------- chipset detection

class ChipsetWine : public BusgateWine {
protected:
    // The base class has already loaded the library with its own controller present. Removing that
    // device afterwards still works because the search for a chipset happens in StartDriver, not
    // at load.
    void SetUp() override
    {
        BusgateWine::SetUp();
        removeTestDevices();
    }
    // Values that do not exist are left out, so an empty result means nothing was written. The
    // order is chipset, vendor, device, function.
    std::vector<DWORD> parameters()
    {
        std::vector<DWORD> v;
        for (const char *n : { "Chipset", "VID", "DID", "Func" }) {
            DWORD d = 0xFFFFFFFF;
            if (parameterValue(n, &d))
                v.push_back(d);
        }
        return v;
    }
};

TEST_F(ChipsetWine, TheFirstRowInTableOrderWins)
{
    // The device with the later table row is added first. The expected result is nevertheless
    // 2413, so the order of the table decides and not the order of the devices.
    ASSERT_EQ(addTestDevice("a", { "PCI\\VEN_8086&DEV_24D3&SUBSYS_00000000&REV_02" }), 0u);
    ASSERT_EQ(addTestDevice("b", { "PCI\\VEN_8086&DEV_2413" }), 0u);
    EXPECT_EQ(api.StartDriver(), 1) << GetLastError();
    EXPECT_EQ(parameters(), (std::vector<DWORD>{ 2, 0x8086, 0x2413, 3 }));
}

TEST_F(ChipsetWine, AHardwareIdMatchesByPrefixAnywhereInItsList)
{
    // The matching id is the second of the list, with a suffix.
    ASSERT_EQ(addTestDevice("a", { "ACPI\\PNP0C02", "PCI\\VEN_1022&DEV_746A&SUBSYS_1234" }), 0u);
    EXPECT_EQ(api.StartDriver(), 1) << GetLastError();
    EXPECT_EQ(parameters(), (std::vector<DWORD>{ 10, 0x1022, 0x746A, 2 }));
}

TEST_F(ChipsetWine, UnmatchedDevicesGive1168AndWriteNothing)
{
    // An empty list stands for a machine without any added device. A list holding one empty string
    // stands for a device that has no hardware-id property, and the branch below turns it into
    // one.
    const std::vector<std::vector<std::string>> machines = {
        {},                                                   // nothing of ours
        { "PCI\\VEN_8086&DEV_24d3&SUBSYS_00000000&REV_02" },  // lower-case hex
        { "PCI\\VEN_8086&DEV_24D" },                          // shorter than the text
        { "" },                                               // no hardware-id property
    };
    int n = 0;
    for (const auto &ids : machines) {
        removeTestDevices();
        if (!(ids.size() == 1 && ids[0].empty()))
            for (const std::string &id : ids)
                ASSERT_EQ(addTestDevice("m" + std::to_string(n), { id }), 0u);
        else
            ASSERT_EQ(addTestDevice("m" + std::to_string(n), {}), 0u);
        SetLastError(0);
        EXPECT_EQ(api.StartDriver(), 0) << n;
        EXPECT_EQ(GetLastError(), 1168u) << n;
        EXPECT_TRUE(parameters().empty()) << n;
        ++n;
    }
}

TEST_F(ChipsetWine, ADeviceWithoutHardwareIdsIsSkipped)
{
    // The device without ids comes first, so the search has to carry on past it instead of ending
    // with an error.
    ASSERT_EQ(addTestDevice("bare", {}), 0u);
    ASSERT_EQ(addTestDevice("ich", { "PCI\\VEN_8086&DEV_7110" }), 0u);
    EXPECT_EQ(api.StartDriver(), 1) << GetLastError();
    EXPECT_EQ(parameters(), (std::vector<DWORD>{ 4, 0x8086, 0x7110, 0 }));
}

// ---------------------------------------------------------- debug output

TEST_F(BusgateWine, WithoutDebugOnlyTraceLinesAppear)
{
    // SetUp has already loaded the library, so its load trace has passed. Loading it again after
    // the capture is emptied brings those lines into the list.
    api.unload();
    DebugCapture &debug = debugCapture();
    debug.take();
    ASSERT_TRUE(api.load(BUSGATE_DLL));
    open();
    // Called with the channel still open. The trace below has to show SysSMBClose inside
    // RemoveDriver, so the removal closes the device by itself.
    EXPECT_EQ(api.RemoveDriver(), 1);
    api.unload();
    std::vector<std::string> lines = debug.take();
    EXPECT_TRUE(inOrder(lines, {
        "SMB_DLL ===>>> DllMain", "SMB_DLL - DllMain - NT-based OS",
        "SMB_DLL <<<=== DllMain returning TRUE\n",
        "SMB_DLL ===>>> I2C_Open\n", "SMB_DLL ===>>> IsDriverInstalled",
        "SMB_DLL <<<=== IsDriverInstalled returned FALSE", "SMB_DLL ===>>> InstallDriver",
        "SMB_DLL ===>>> GetDriverPath", "SMB_DLL <<<=== InstallDriver returned TRUE",
        "SMB_DLL ===>>> IsDriverStarted", "SMB_DLL <<<=== IsDriverStarted returned FALSE",
        "SMB_DLL ===>>> StartDriver", "SMB_DLL ===>>> FoundChipset", "SMB_DLL ===>>> SetChipset",
        "SMB_DLL <<<=== SetChipset returned TRUE", "SMB_DLL <<<=== FoundChipset returned TRUE",
        "SMB_DLL <<<=== StartDriver returned TRUE", "SMB_DLL ===>>> SysSMBOpen",
        "SMB_DLL <<<=== SysSMBOpen returning TRUE\n", "SMB_DLL <<<=== I2C_Open returning TRUE\n",
        "SMB_DLL ===>>> RemoveDriver", "SMB_DLL ===>>> SysSMBClose", "SMB_DLL <<<=== SysSMBClose",
        "SMB_DLL <<<=== RemoveDriver returned TRUE",
        "SMB_DLL ===>>> DllMain", "SMB_DLL ===>>> I2C_Close",
        "SMB_DLL <<<=== I2C_Close returning TRUE\n", "SMB_DLL <<<=== DllMain returning TRUE\n",
    }));
    EXPECT_FALSE(anyContains(lines, "FAILURE"));
    EXPECT_FALSE(anyContains(lines, "DriverService="));
    EXPECT_FALSE(anyContains(lines, "Continuing without error"));
}

TEST_F(BusgateWine, WithDebugFailureReportsAndTheConfigurationAppear)
{
    api.unload();
    // Set while the library is unloaded, because the configuration lines checked first are written
    // during the load.
    setDebugValue(true);
    DebugCapture &debug = debugCapture();
    debug.take();
    ASSERT_TRUE(api.load(BUSGATE_DLL));
    std::vector<std::string> lines = debug.take();
    EXPECT_TRUE(inOrder(lines, { "DriverService=ZEBI2C\n", "DriverDLL=busgate.dll\n",
                                 "DriverFile32=zebi2c.sys\n", "DriverFile64=zebi2c64.sys\n",
                                 "DLLSemaphore=Zantor_DLL_Semaphore_ZEBI2C\n" }));

    EXPECT_EQ(api.RemoveDriver(), 1);
    lines = debug.take();
    EXPECT_TRUE(contains(lines, "RemoveXDriver - OpenServiceHandles - service not installed. "
                                "Continuing without error.\n"));

    removeTestDevices();
    SetLastError(0);
    EXPECT_EQ(api.StartDriver(), 0);
    EXPECT_EQ(GetLastError(), 1168u) << "kept across the reports";
    lines = debug.take();
    const std::string prefix = "SMB_DLL - FoundChipset - no supported chipset found FAILURE (1168): ";
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string &l) { return l.compare(0, prefix.size(), prefix) == 0; });
    ASSERT_NE(it, lines.end());
    // A line holding nothing but the prefix and the newline would be exactly prefix.size() + 1
    // long, so anything longer contains message text.
    EXPECT_GT(it->size(), prefix.size() + 1) << "the system's message follows the code";
    EXPECT_EQ(it->back(), '\n');
    EXPECT_TRUE(anyContains(lines, "SMB_DLL - StartDriver - FoundChipset FAILURE (1168): "));
    EXPECT_FALSE(contains(lines, "SMB_DLL <<<=== StartDriver returned FALSE"))
        << "a failed detection ends StartDriver without its exit trace";
}

TEST_F(BusgateWine, ReportsKeepTheLastErrorOfAFailedOpen)
{
    // With reports switched on, the library fetches message texts and writes output between the
    // failure and its return. Those calls could overwrite the last error, and the caller must
    // still find 1168.
    setDebugValue(true);
    removeTestDevices();
    EXPECT_EQ(api.I2C_Open(), 0);
    EXPECT_EQ(GetLastError(), 1168u);
}

// --------------------------------------------------------------- library

TEST(BusgateLibrary, CarriesItsVersionResource)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(BUSGATE_DLL, &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(BUSGATE_DLL, 0, size, data.data()));
    const std::pair<const char *, const char *> want[] = {
        { "FileDescription", "SMBus Application Interface DLL" },
        { "FileVersion", "6.4.0.0" },
        { "ProductVersion", "6.4.0.0" },
        { "ProductName", "SMBus Package (Version 6.4.0.0)" },
        { "InternalName", "busgate.dll" },
        { "OriginalFilename", "busgate.dll" },
    };
    for (const auto &w : want) {
        // 0409 is US English and 04B0 is code page 1200, Unicode. The resource has to carry its
        // strings under exactly this pair, or the query finds nothing.
        std::string key = std::string("\\StringFileInfo\\040904B0\\") + w.first;
        // Will point into `data` rather than to a copy, so `data` must stay unchanged while the
        // value is compared.
        char *value = nullptr;
        UINT len = 0;
        ASSERT_TRUE(VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void **>(&value), &len))
            << w.first;
        EXPECT_STREQ(value, w.second);
    }
}
