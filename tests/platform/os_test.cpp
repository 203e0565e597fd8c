#include "os.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

static std::string slurp(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(OsReplaceFile, ReplacesAnExistingFileAndLeavesNoTemporary)
{
    const char *dest = "os_test_dest.bin";
    const char *tmp = "os_test_dest.bin.tmp";
    { std::ofstream(dest, std::ios::binary) << "old"; }
    { std::ofstream(tmp, std::ios::binary) << "new contents"; }
    ASSERT_EQ(osReplaceFile(tmp, dest), 0);
    EXPECT_EQ(slurp(dest), "new contents");
    EXPECT_EQ(std::fopen(tmp, "rb"), nullptr);
    std::remove(dest);
}

TEST(OsReplaceFile, FailsWithoutTheTemporaryAndKeepsTheOldFile)
{
    const char *dest = "os_test_keep.bin";
    { std::ofstream(dest, std::ios::binary) << "old"; }
    EXPECT_NE(osReplaceFile("os_test_no_such.tmp", dest), 0);
    EXPECT_EQ(slurp(dest), "old");
    std::remove(dest);
}

TEST(OsWaitKey, ReturnsAtOnceWithoutAConsole)
{
    // ctest gives the test no terminal: the wait must not block.
    EXPECT_EQ(osWaitKey(), -1);
}

TEST(OsRunProgram, ReportsAProgramThatCannotStart)
{
    const char *argv[] = { "no_such_program.exe" };
    uint32_t code = 0;
    EXPECT_EQ(osRunProgram("no_such_program.exe", argv, 1, &code), -1);
}
