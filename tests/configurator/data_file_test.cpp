// Loading and saving the CMOS data file.
#include <gtest/gtest.h>
#include <string.h>

#include "cmos_data_file.h"
#include "data_file.h"
#include "machine_run.h"
#include "tv_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

static RunResult loadAs(CmosData &cmos, const char *name)
{
    return captureRun([&] { endOnRefusal(loadCmosFile(cmos, name, NULL, kNothingIsChanged)); });
}

static RunResult save(const CmosData &cmos)
{
    return captureRun([&] { endOnRefusal(saveCmosFile(cmos)); });
}

TEST(DataFile, BaseRecordsSaveAs307Bytes)
{
    ScratchFolder here(testName());
    for (size_t extra : { 0u, 1u, 2u }) {
        CmosData cmos;
        Bytes file = makeDataFile(DataFileShape());
        file.insert(file.end(), extra, 0x77);
        writeBytes("DATA.DAT", file);
        ASSERT_EQ(loadAs(cmos, "DATA.DAT").code, -1);
        EXPECT_FALSE(cmos.extended);
        EXPECT_STREQ(cmos.buildId, "");
        cmos.image[0x10] = 0x42;
        ASSERT_EQ(save(cmos).code, -1);
        Bytes saved = readBytes("DATA.DAT");
        ASSERT_EQ(saved.size(), 307u) << extra;
        file.resize(307);
        file[0x10] = 0x42;
        EXPECT_EQ(saved, file);
        EXPECT_FALSE(fileExists("DATA.DAT.tv~"));
    }
}

TEST(DataFile, ExtendedSectionIsCarriedByteForByte)
{
    ScratchFolder here(testName());
    CmosData cmos;
    DataFileShape shape;
    shape.eepromLength = 0x20;
    Bytes file = makeDataFile(shape);
    writeBytes("DATA.DAT", file);
    ASSERT_EQ(loadAs(cmos, "DATA.DAT").code, -1);
    EXPECT_TRUE(cmos.extended);
    EXPECT_EQ(cmos.eeprom.size(), 0x20u);
    EXPECT_STREQ(cmos.buildId, "7Q");
    cmos.eeprom[3] = 0x99;  // the check values stay as they were
    ASSERT_EQ(save(cmos).code, -1);
    file[eepromOffset() + 3] = 0x99;
    EXPECT_EQ(readBytes("DATA.DAT"), file);

    // A second load replaces everything, the extended section included.
    writeBytes("DATA.DAT", makeDataFile(DataFileShape()));
    ASSERT_EQ(loadAs(cmos, "DATA.DAT").code, -1);
    EXPECT_FALSE(cmos.extended);
    EXPECT_STREQ(cmos.buildId, "");
}

TEST(DataFile, LengthsWithLeadingBlanksAreSavedWithZeros)
{
    ScratchFolder here(testName());
    CmosData cmos;
    DataFileShape shape;
    shape.eepromLength = 0x1f;
    shape.block2Length = 0x2a;
    shape.blankLengths = true;
    Bytes file = makeDataFile(shape);
    ASSERT_EQ(0, memcmp(&file[307 + 8], "  1f", 4));
    // The EEPROM block starts with bytes that read as hex digits: a length
    // must not run on into them.
    file[eepromOffset()] = 'a';
    writeBytes("DATA.DAT", file);
    ASSERT_EQ(loadAs(cmos, "DATA.DAT").code, -1);
    EXPECT_EQ(cmos.eeprom.size(), 0x1fu);
    EXPECT_EQ(cmos.block2.size(), 0x2au);
    ASSERT_EQ(save(cmos).code, -1);
    shape.blankLengths = false;
    Bytes want = makeDataFile(shape);
    want[eepromOffset()] = 'a';
    EXPECT_EQ(readBytes("DATA.DAT"), want);
}

TEST(DataFile, FilesThatDoNotHoldTheirLayoutAreRefused)
{
    ScratchFolder here(testName());
    DataFileShape shape;
    shape.eepromLength = 0x10;
    Bytes good = makeDataFile(shape);
    Bytes badLength = good;
    memcpy(&badLength[307 + 8], "00g0", 4);
    Bytes blankLength = good;
    memcpy(&blankLength[307 + 8], "    ", 4);
    const struct { const char *what; Bytes bytes; const char *why; } cases[] = {
        { "empty", Bytes(), "holds 0 bytes" },
        { "306 bytes", Bytes(good.begin(), good.begin() + 306), "holds 306 bytes" },
        { "EEPROM block cut", Bytes(good.begin(), good.begin() + 307 + 12 + 8), "ends inside" },
        { "last field cut", Bytes(good.begin(), good.end() - 1), "ends inside" },
        { "length not hex", badLength, "not hexadecimal" },
        { "length blank", blankLength, "empty length" },
    };
    for (const auto &c : cases) {
        CmosData cmos;
        writeBytes("DATA.DAT", c.bytes);
        RunResult r = loadAs(cmos, "DATA.DAT");
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_NE(r.out.find(c.why), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(readBytes("DATA.DAT"), c.bytes) << c.what;
    }
    CmosData cmos;
    RunResult r = loadAs(cmos, "MISSING.DAT");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("The CMOS file MISSING.DAT failed to open. ", 0), 0u) << r.out;
}

TEST(DataFile, AFailedSaveKeepsThePreviousFile)
{
    ScratchFolder here(testName());
    CmosData cmos;
    writeBytes("DATA.DAT", makeDataFile(DataFileShape()));
    ASSERT_EQ(loadAs(cmos, "DATA.DAT").code, -1);
    // A folder that does not exist: the temporary file cannot be made.
    snprintf(cmos.fileName, sizeof cmos.fileName, "no_such_folder/DATA.DAT");
    RunResult r = save(cmos);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("could not be saved"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("completed"), std::string::npos);
    EXPECT_EQ(readBytes("DATA.DAT"), makeDataFile(DataFileShape()));

    // The temporary file is written but cannot replace what is there (a
    // folder that holds a file): reported, and the temporary file removed.
    makeFolder("TARGET");
    writeText("TARGET/keep.txt", "kept");
    snprintf(cmos.fileName, sizeof cmos.fileName, "TARGET");
    r = save(cmos);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "The CMOS file TARGET could not be saved. The previous file could not be replaced.\n");
    EXPECT_EQ(readText("TARGET/keep.txt"), "kept");
    EXPECT_FALSE(fileExists("TARGET.tv~"));
}

TEST(DataFile, SavingKeepsWhatTheUserSetOnTheFile)
{
    ScratchFolder here(testName());
    const Bytes old = makeDataFile(DataFileShape());
    Bytes edited = old;
    edited[0x10] = 0x42;
    auto loadAndEdit = [&](CmosData &cmos, const char *name) {
        ASSERT_EQ(loadAs(cmos, name).code, -1);
        cmos.image[0x10] = 0x42;
    };

    // A temporary file that a killed run left is taken back: every save
    // holds the folder's lock while its own exists.
    writeBytes("DATA.DAT", old);
    writeText("DATA.DAT.tv~", "a killed run's");
    CmosData cmos;
    loadAndEdit(cmos, "DATA.DAT");
    RunResult r = save(cmos);
    EXPECT_EQ(r.code, -1) << r.out;
    EXPECT_EQ(readBytes("DATA.DAT"), edited);
    EXPECT_FALSE(fileExists("DATA.DAT.tv~"));
    writeBytes("DATA.DAT", old);

    // When the temporary name is what fails, the message names it and the
    // system's reason (not a stale or empty one).
    makeFolder("DATA.DAT.tv~");
    writeText("DATA.DAT.tv~/inside", "x");
    r = save(cmos);
    EXPECT_EQ(r.code, 1);
    const std::string named = "The CMOS file DATA.DAT could not be saved: its temporary file DATA.DAT.tv~ could not "
                              "be created. ";
    ASSERT_EQ(r.out.compare(0, named.size(), named), 0) << r.out;
    std::string reason = r.out.substr(named.size());
    EXPECT_GT(reason.size(), 2u) << r.out;
    EXPECT_EQ(reason.find("Success"), std::string::npos) << r.out;
    EXPECT_EQ(reason.find("successfully"), std::string::npos) << r.out;
    EXPECT_EQ(reason.find("No error"), std::string::npos) << r.out;
    EXPECT_EQ(readBytes("DATA.DAT"), old);
    removeTree("DATA.DAT.tv~");


    // A read-only file is refused and left as it was.
#ifdef _WIN32
    SetFileAttributesA("DATA.DAT", FILE_ATTRIBUTE_READONLY);
#else
    chmod("DATA.DAT", 0444);
#endif
    r = save(cmos);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "The CMOS file DATA.DAT is read-only; it is not changed.\n");
    EXPECT_EQ(readBytes("DATA.DAT"), old);
    EXPECT_FALSE(fileExists("DATA.DAT.tv~"));
#ifdef _WIN32
    SetFileAttributesA("DATA.DAT", FILE_ATTRIBUTE_NORMAL);

    // Windows keeps the file's attributes across the replace.
    SetFileAttributesA("DATA.DAT", FILE_ATTRIBUTE_HIDDEN);
    ASSERT_EQ(save(cmos).code, -1);
    EXPECT_EQ(readBytes("DATA.DAT"), edited);
    EXPECT_TRUE(GetFileAttributesA("DATA.DAT") & FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesA("DATA.DAT", FILE_ATTRIBUTE_NORMAL);
#else
    // A private file stays private.
    chmod("DATA.DAT", 0600);
    ASSERT_EQ(save(cmos).code, -1);
    EXPECT_EQ(readBytes("DATA.DAT"), edited);
    struct stat st;
    ASSERT_EQ(stat("DATA.DAT", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link stays a link and its target gets the edit.
    writeBytes("DATA.DAT", old);
    ASSERT_EQ(symlink("DATA.DAT", "LINK.DAT"), 0);
    CmosData linked;
    loadAndEdit(linked, "LINK.DAT");
    ASSERT_EQ(save(linked).code, -1);
    ASSERT_EQ(lstat("LINK.DAT", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readBytes("DATA.DAT"), edited);

    // A link planted at the temporary name is never written through: the
    // link goes, its target stays.
    writeText("VICTIM", "precious");
    ASSERT_EQ(symlink("VICTIM", "DATA.DAT.tv~"), 0);
    r = save(cmos);
    EXPECT_EQ(r.code, -1) << r.out;
    EXPECT_EQ(readText("VICTIM"), "precious");
    EXPECT_EQ(readBytes("DATA.DAT"), edited);
#endif
}
