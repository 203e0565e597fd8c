// The host backend: the default machine with no set-up, and a state file
// shared by the processes of a run.
#include "bios_channel.h"
#include "bios_wire.h"
#include "control.h"
#include "bios/model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Reaches the 256 locations through two port pairs: below 0x80 the request names 0x74 and 0x75,
// from 0x80 up 0x76 and 0x77, and the index keeps the low seven bits. So 0x9E goes out as 0x76,
// 0x77 and index 0x1E. The result is the channel's own, non-zero for success; after a zero the
// reason is in ch->lastError().
int readCmos(const BiosChannelOps *ch, OsHandle h, unsigned loc, uint8_t *value)
{
    CmosRequest rq = { static_cast<uint8_t>(loc < 0x80 ? 0x74 : 0x76), static_cast<uint8_t>(loc < 0x80 ? 0x75 : 0x77),
                       static_cast<uint8_t>(loc & 0x7F), 0, 1 };
    uint32_t got = 0;
    return ch->ioctl(h, BIOS_IOCTL_READ_CMOS, &rq, sizeof rq, value, 1, &got);
}

// Same split of the location as in readCmos, with the new value in the fourth field. The answer
// byte is dropped.
int writeCmos(const BiosChannelOps *ch, OsHandle h, unsigned loc, uint8_t value)
{
    CmosRequest rq = { static_cast<uint8_t>(loc < 0x80 ? 0x74 : 0x76), static_cast<uint8_t>(loc < 0x80 ? 0x75 : 0x77),
                       static_cast<uint8_t>(loc & 0x7F), value, 1 };
    uint8_t out = 0;
    uint32_t got = 0;
    return ch->ioctl(h, BIOS_IOCTL_WRITE_CMOS, &rq, sizeof rq, &out, 1, &got);
}

// A state file of the test's own, in a folder of its own.
class SimStateFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the folder's real name over the Xs, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "sim_host_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/machine.state";
        // The file does not exist yet. The variable must be set before the test's first simulator
        // call, and programs the test starts inherit it.
        setenv("VORNEL_SIM_STATE", path_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("VORNEL_SIM_STATE");
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)std::system(cmd.c_str());
    }
    int filesInDir()
    {
        int n = 0;
        DIR *d = opendir(dir_.c_str());
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n;
    }
    std::string dir_, path_;
};

} // namespace

TEST(SimHostChannel, MeetsTheDefaultMachineWithoutSetUp)
{
    unsetenv("VORNEL_SIM_STATE");
    const BiosChannelOps *ch = platformBiosChannel();
    // The numbers are the Win32 values GENERIC_WRITE, FILE_SHARE_WRITE and OPEN_EXISTING.
    OsHandle h = ch->open(BIOS_DEVICE_PATH, 0x40000000u, 2, 3);
    ASSERT_NE(h, OS_INVALID_HANDLE);
    SimMachine def;
    simMachineDefault(&def);
    uint8_t v = 0;
    ASSERT_TRUE(readCmos(ch, h, 0x10, &v));
    EXPECT_EQ(v, def.cmos[0x10]);
    ASSERT_TRUE(readCmos(ch, h, 0x9E, &v));
    EXPECT_EQ(v, def.cmos[0x9E]);

    // The index port of one pair with the data port of the other is refused with 87,
    // ERROR_INVALID_PARAMETER; the unknown request code after it gets 1, ERROR_INVALID_FUNCTION.
    CmosRequest bad = { 0x74, 0x77, 0, 0, 1 };
    uint32_t got = 0;
    EXPECT_FALSE(ch->ioctl(h, BIOS_IOCTL_READ_CMOS, &bad, sizeof bad, &v, 1, &got));
    EXPECT_EQ(ch->lastError(), 87u);
    EXPECT_FALSE(ch->ioctl(h, BIOS_CTL_CODE(0x930), &bad, sizeof bad, &v, 1, &got));
    EXPECT_EQ(ch->lastError(), 1u);
    ch->close(h);

    EXPECT_EQ(ch->open("\\\\.\\ViziRUd6b", 0x40000000u, 2, 3), OS_INVALID_HANDLE);
    EXPECT_EQ(ch->lastError(), 2u);
}

TEST_F(SimStateFile, IsSharedAndReplacedWholeByEveryRequest)
{
    ASSERT_EQ(simControlLoad("cmos 50 11\nfault refuse read-cmos 2\n"), 0);
    const BiosChannelOps *ch = platformBiosChannel();
    OsHandle h = ch->open(BIOS_DEVICE_PATH, 0x40000000u, 2, 3);
    ASSERT_NE(h, OS_INVALID_HANDLE);
    uint8_t v = 0;
    ASSERT_TRUE(readCmos(ch, h, 0x50, &v));
    EXPECT_EQ(v, 0x11);
    EXPECT_FALSE(readCmos(ch, h, 0x50, &v)) << "the fault counter lives in the state";
    EXPECT_EQ(ch->lastError(), 31u);
    ASSERT_TRUE(writeCmos(ch, h, 0x51, 0x22));
    ch->close(h);

    // What another process of the run would see: only the file.
    SimMachine m;
    std::FILE *f = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(&m, 1, sizeof m, f), sizeof m);
    std::fclose(f);
    EXPECT_EQ(m.cmos[0x51], 0x22);
    // The read, the refused read and the write: a refused request counts too, while cmosWrites
    // below counts the one write.
    EXPECT_EQ(m.requestCount, 3u);
    EXPECT_EQ(filesInDir(), 2) << "the state and its lock file, no temporary left";

    SimSnapshot s;
    ASSERT_EQ(simControlSnapshot(&s), 0);
    EXPECT_EQ(s.cmos[0x51], 0x22);
    EXPECT_EQ(s.cmosWrites, 1u);
    EXPECT_FALSE(s.nvramCrcOk) << "0x51 is under the CRC";
}

TEST_F(SimStateFile, LoadErrorsKeepTheMachineAndRestartAllowsAnUpdate)
{
    ASSERT_EQ(simControlLoad("bios 7QFIRST-0001\n"), 0);
    // The first line is good and the second lacks its data bytes. The answer is the number of the
    // bad line, and the version checked below shows that the good line was not taken either.
    EXPECT_EQ(simControlLoad("bios 7QSECOND-01\ncmos 40\n"), 2);
    SimSnapshot s;
    ASSERT_EQ(simControlSnapshot(&s), 0);
    EXPECT_STREQ(s.biosVersion, "7QFIRST-0001");

    SimMachine m;
    simMachineDefault(&m);
    uint8_t buf[SMI_SECURITY_OUT_SIZE] = {};
    SmiBuffer r = {};
    r.EAX = SMI_FUNCTION_WORD(SMI_FN_UPDATE);
    r.EDX = SMI_COMMAND_PORT;
    r.OutputBufferFlag = 3;
    r.BufferSize = SECURITY_IMAGE_SIZE;
    const BiosChannelOps *ch = platformBiosChannel();
    OsHandle h = ch->open(BIOS_DEVICE_PATH, 0x40000000u, 2, 3);
    uint32_t eax[3];
    for (int i = 0; i < 3; i++) {
        // Rounds 0 and 1 share a boot, so the second update is refused with bit 4 in EAX; the
        // restart before round 2 allows one again.
        if (i == 2) {
            ASSERT_EQ(simControlRestart(), 0);
        }
        // One buffer holds both request and answer, so the header and the CMOS bytes are put back
        // before each round, or the last answer would go out as the request.
        std::memcpy(buf, &r, sizeof r);
        std::memcpy(buf + SMI_HEADER_SIZE, m.cmos, 256);
        uint32_t got = 0;
        ASSERT_TRUE(ch->ioctl(h, BIOS_IOCTL_SMI, buf, SMI_SECURITY_IN_SIZE, buf, SMI_SECURITY_OUT_SIZE, &got));
        std::memcpy(&eax[i], buf, 4);
    }
    EXPECT_EQ(eax[0], 0u);
    EXPECT_EQ(eax[1] & 4u, 4u);
    EXPECT_EQ(eax[2], 0u);
}

TEST_F(SimStateFile, NoDeviceAndABrokenStateFileFailAsTheDriverWould)
{
    ASSERT_EQ(simControlLoad("fault no-device\n"), 0);
    const BiosChannelOps *ch = platformBiosChannel();
    EXPECT_EQ(ch->open(BIOS_DEVICE_PATH, 0x40000000u, 2, 3), OS_INVALID_HANDLE);
    EXPECT_EQ(ch->lastError(), 2u);

    ASSERT_EQ(simControlLoad(nullptr), 0);
    OsHandle h = ch->open(BIOS_DEVICE_PATH, 0x40000000u, 2, 3);
    ASSERT_NE(h, OS_INVALID_HANDLE);
    // The handle is already open when the file is spoilt. The read still fails, with 1117,
    // ERROR_IO_DEVICE, because a request goes to the file and not to a copy kept since the open.
    std::FILE *f = std::fopen(path_.c_str(), "wb");
    std::fputs("not a machine", f);
    std::fclose(f);
    uint8_t v;
    EXPECT_FALSE(readCmos(ch, h, 0x10, &v));
    EXPECT_EQ(ch->lastError(), 1117u);
    EXPECT_EQ(simControlSnapshot(&*std::make_unique<SimSnapshot>()), -1);
}

// Opening asks the machine only whether it has a device: without a state
// file that is the default machine, which has one, and nothing is written
// until a request.
TEST_F(SimStateFile, OpensBeforeThereIsAStateFileWithoutWritingOne)
{
    const BiosChannelOps *ch = platformBiosChannel();
    OsHandle h = ch->open(BIOS_DEVICE_PATH, 0x40000000u, 2, 3);
    ASSERT_NE(h, OS_INVALID_HANDLE);
    EXPECT_EQ(filesInDir(), 0);
    SimMachine def;
    simMachineDefault(&def);
    uint8_t v = 0;
    ASSERT_TRUE(readCmos(ch, h, 0x9E, &v));
    EXPECT_EQ(v, def.cmos[0x9E]);
    EXPECT_EQ(filesInDir(), 2);
    ch->close(h);

    std::FILE *f = std::fopen(path_.c_str(), "wb");
    std::fputs("not a machine", f);
    std::fclose(f);
    // Here the file is broken before the open, which has to read it to learn whether there is a
    // device, so the open itself fails.
    EXPECT_EQ(ch->open(BIOS_DEVICE_PATH, 0x40000000u, 2, 3), OS_INVALID_HANDLE);
    EXPECT_EQ(ch->lastError(), 1117u);
}

TEST_F(SimStateFile, SimctlLoadsDumpsAndNamesTheBadLine)
{
    std::string file = dir_ + "/m.txt";
    std::FILE *f = std::fopen(file.c_str(), "w");
    std::fputs("cmos 60 AB\npassword 1E\n", f);
    std::fclose(f);
    std::string tool = SIMCTL_FILE;
    // The tool is a process of its own and finds this test's machine through the variable set in
    // SetUp.
    ASSERT_EQ(std::system((tool + " load " + file).c_str()), 0);
    std::FILE *p = popen((tool + " cmos 60").c_str(), "r");
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_STREQ(line, "AB\n");

    p = popen((tool + " dump").c_str(), "r");
    std::string out;
    while (std::fgets(line, sizeof line, p))
        out += line;
    pclose(p);
    EXPECT_NE(out.find("cmos 060: AB"), std::string::npos);
    EXPECT_NE(out.find("password installed\n"), std::string::npos);
    EXPECT_NE(out.find("nvram-crc "), std::string::npos);

    f = std::fopen(file.c_str(), "w");
    std::fputs("cmos 60 AB\n\nboot 40 01\n", f);
    std::fclose(f);
    // popen hands over standard output alone, so standard error is joined to it to catch the
    // message.
    p = popen((tool + " load " + file + " 2>&1").c_str(), "r");
    out.clear();
    while (std::fgets(line, sizeof line, p))
        out += line;
    EXPECT_NE(pclose(p), 0);
    EXPECT_NE(out.find(":3:"), std::string::npos) << out;
}
