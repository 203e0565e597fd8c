// What the documents say of a run and a machine: the SHA-256 that names a
// control file, the machine's UUID and serial number as an inventory keys
// them, the lines a run printed.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "machine_facts.h"
#include "run_report.h"
#include "sha256.h"

TEST(Sha256, KnownVectorsWholeAndInPiecesAcrossBlockEnds)
{
    const struct { std::string text; int repeat; const char *digest; } cases[] = {
        { "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        // 55, 56 and 64 bytes: the length's place in the last block and
        // a block of padding alone.
        { "a", 55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318" },
        { "a", 56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a" },
        { "a", 64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb" },
        { "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (const auto &c : cases) {
        std::string whole;
        for (int i = 0; i < c.repeat; i++)
            whole += c.text;
        EXPECT_EQ(sha256Hex(whole.data(), whole.size()), c.digest) << c.text << " x" << c.repeat;
        // The same bytes handed over in uneven pieces.
        Sha256 s;
        for (size_t at = 0, step = 1; at < whole.size(); at += step, step = step % 97 + 13)
            s.add(whole.data() + at, std::min(step, whole.size() - at));
        EXPECT_EQ(s.hex(), c.digest) << "in pieces: " << c.text << " x" << c.repeat;
    }
}

TEST(MachineFacts, UuidAsWindowsShowsItNoneForAllZeroOrAllOnes)
{
    const struct { uint8_t bytes[16]; const char *shown; } cases[] = {
        { { 0x44, 0x45, 0x4C, 0x4C, 0x42, 0x00, 0x10, 0x35, 0x80, 0x56, 0xB4, 0xC0, 0x4F, 0x4B, 0x31, 0x32 },
          "4C4C4544-0042-3510-8056-B4C04F4B3132" },
        { { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10 },
          "67452301-AB89-EFCD-FEDC-BA9876543210" },
        { { 0 }, "" },
        { { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }, "" },
        // One byte set is a UUID, however poor.
        { { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 }, "00000000-0000-0000-0000-000000000001" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(uuidText(c.bytes), c.shown);
}

TEST(MachineFacts, PlaceholderSerialsAreNoSerial)
{
    for (const char *s : { "", " ", "0", "0000000", "To Be Filled By O.E.M.", "to be filled by o.e.m.",
                           "Default string", "System Serial Number", "None", "Not Specified", "N/A" })
        EXPECT_TRUE(placeholderSerial(s)) << "'" << s << "'";
    for (const char *s : { "VRN7Q00042", "5CG1234XYZ", "0A", "Default string 2", "10" })
        EXPECT_FALSE(placeholderSerial(s)) << "'" << s << "'";
}

TEST(RunMessages, EveryLineAfterTheBannerBlankLinesLeftOut)
{
    MessageLog log;
    const char banner[] = "Tarvex BIOS setup configurator\n";
    log.take(banner, sizeof banner - 1);
    log.start();
    for (const char *piece : { "\nOptions for:\r\n  cmos", "QuickBoot are:\n", "\n\n", "Control file is too large." })
        log.take(piece, strlen(piece));
    std::vector<std::string> want = { "Options for:", "  cmosQuickBoot are:", "Control file is too large." };
    EXPECT_EQ(log.lines(), want);
}
