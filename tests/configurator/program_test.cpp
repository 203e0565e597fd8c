// The built program in file-only mode, on the simulated machine: natively
// the host backend's default machine, under Wine the simulated driver that
// the test bed installs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "evaluate.h"
#include "run.h"
#include "tv_support.h"

static const char kBanner[] = "Tarvex BIOS setup configurator  Version 1.0  (C) 2026 Vornel tools team\n";
static const char kFileOnly[] = "Work with file only, do not update the machine.\n";
static const char kDone[] = "\nTarvex7Q - completed successfully\n";

namespace {

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef _WIN32
        unsetenv("VORNEL_SIM_STATE");
#endif
        // The folder has to exist before anything else is set up: the relative names below, and
        // those the tests use later, are resolved in it.
        folder_.reset(new ScratchFolder(testName()));
        program_ = folder_->path() + "/../" + TARVEX_FILE_NAME;
        copyFile("../sample_vornel7Q.def", "vornel7Q.def");
        shape_.fill = 0x00;
        shape_.eepromLength = 0x10;
        writeBytes("DATA.DAT", makeDataFile(shape_));
    }
    void TearDown() override { folder_.reset(); }

    RunResult run(const std::vector<std::string> &args) { return runProgramIn(folder_->path(), program_, args); }

    // Gives the file the program should leave behind: a fresh record of the fixture's shape, the
    // listed {offset, value} bytes put over it, then the checksum.
    Bytes edited(std::initializer_list<std::pair<size_t, uint8_t>> changes) const
    {
        Bytes b = makeDataFile(shape_);
        for (const auto &c : changes)
            b[c.first] = c.second;
        // The checksum covers the 24 bytes 0x80 to 0x97 and is stored high byte first, so it is
        // worked out after the changes. A change at 0x83 alters it, one at 0x10 or 0x9C does not.
        uint16_t crc = crc16CcittFalse(&b[0x80], 24);
        b[0x98] = (uint8_t)(crc >> 8);
        b[0x99] = (uint8_t)crc;
        return b;
    }

    std::unique_ptr<ScratchFolder> folder_;
    std::string program_;
    DataFileShape shape_;
};

} // namespace

TEST_F(Program, FileOnlyFromTheCommandLine)
{
    copyFile("../sample_vornel7Q-extended.def", "vornel7Q.def");
    // The minute is held as 0x30. Its low three bits are 0, so 0x9B keeps its value and is missing
    // from the expected changes, while 0x30 >> 3 = 0x06 lands in 0x9C.
    RunResult r = run({ "/cmosNumLockAtBoot", "on", "/cmosWakeOnLan", "disable", "/alarmtimeminute", "30",
                        "/file", "DATA.DAT" });
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, std::string(kBanner) + kFileOnly + kDone);
    // Minute 30 at 0x9B: bits 0-2 to bits 5-7 of 0x9B, bits 3-7 to 0x9C.
    EXPECT_EQ(readBytes("DATA.DAT"),
              edited({ { 0x83, 0x01 }, { eepromOffset() + 5, 0x44 }, { 0x9C, 0x06 } }));
}

TEST_F(Program, FileOnlyFromAControlFile)
{
    // One /dsk command writes two fields, the type at 0x10 and the equipment bit at 0x14, and the
    // three devices fill successive sequence entries.
    writeText("CONFIG1.DAT", "/file DATA.DAT\n/PrimaryBootSequence cdrom harddisk network\n/dsk 1.44M\n");
    RunResult r = run({ "CONFIG1.DAT" });
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, std::string(kBanner) + kFileOnly + kDone);
    EXPECT_EQ(readBytes("DATA.DAT"), edited({ { 275, 0x02 }, { 276, 0x03 }, { 277, 0x04 }, { 0x10, 0x40 },
                                              { 0x14, 0x01 } }));
}

TEST_F(Program, ABaseRecordLooksForTheDefinitionOfAnEmptyBuildId)
{
    DataFileShape base;
    writeBytes("BASE.DAT", makeDataFile(base));
    RunResult r = run({ "/cmosNumLockAtBoot", "on", "/file", "BASE.DAT" });
    EXPECT_EQ(r.code, 1);
    // rfind with position 0 tests for a prefix. The system's own error text follows, so the whole
    // output cannot be compared.
    EXPECT_EQ(r.out.rfind(std::string(kBanner) + kFileOnly + "Definition file vornel.def failed to open. ", 0), 0u)
        << r.out;
    EXPECT_EQ(readBytes("BASE.DAT"), makeDataFile(base));
}

TEST_F(Program, UsageAndBadInput)
{
    RunResult r = run({ "/?" });
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind(std::string(kBanner) + "\nUsage:\n", 0), 0u) << r.out;
    r = run({ "/cmosNumLockAtBoot", "on", "/file" });
    EXPECT_EQ(r.code, 1);
    // The file-only notice comes out before the missing name is noticed, so it is part of the
    // expected text.
    EXPECT_EQ(r.out, std::string(kBanner) + kFileOnly + "/file must be followed by the name of a CMOS file.\n");
    r = run({ "/cmosNumLockAtBoot", "maybe", "/file", "DATA.DAT" });
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("\nThat setting is not one of the selection's settings.\n"), std::string::npos) << r.out;
    // A setting that fails the evaluation leaves the file without any write, not even a new
    // checksum.
    EXPECT_EQ(readBytes("DATA.DAT"), makeDataFile(shape_));
}

TEST_F(Program, StartsKestaFromACurrentFolderNearTheLengthLimit)
{
    // The folder and "\kesta7Q.exe" together are longer than MAX_PATH.
    const std::string home = folder_->path();
    // With a home of 100 characters this adds "/" and 150 letters, 251 in all; the 12 characters
    // of "\kesta7Q.exe" make 263, over the 260 of MAX_PATH, while the folder alone stays below it.
    // From 240 characters on, 8 letters are enough: 240 + 1 + 8 + 12 = 261.
    std::string deep = home + "/" + std::string(home.size() < 240 ? 250 - home.size() : 8, 'd');
    makeFolder(deep);
    copyFile(home + "/../kesta7Q.exe", deep + "/kesta7Q.exe", true);
    copyFile("vornel7Q.def", deep + "/vornel7Q.def");
    writeBytes(deep + "/captured.bin", makeDataFile(DataFileShape()));
    // The plan lets the capture and the update both end with 0 and names the file that the capture
    // delivers.
    writeText(deep + "/kesta_plan.txt", "0 0 captured.bin\n");
    RunResult r = runProgramIn(deep, program_, { "/cmosNumLockAtBoot", "on" });
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, std::string(kBanner) + kDone);
    EXPECT_EQ(unixLines(readText(deep + "/kesta_calls.txt")),
              "kesta7Q.exe|vornel7Q.dat|/Capture|/Quiet\nkesta7Q.exe|vornel7Q.dat|/Update|/Noreboot|/Quiet\n");
}
