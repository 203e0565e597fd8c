// Machine identification from the SMBIOS BIOS Information structure.
#include <gtest/gtest.h>
#include <string.h>

#include "fake_bios.h"
#include "output_capture.h"

namespace {

// The request is a zeroed 1026-byte buffer with the type in byte 0 and the instance in byte 1, so
// asking for the first type 0 structure leaves byte 1 as the one byte that is not zero.
TEST(GetBiosVpd, AsksForTheFirstType0StructureIn1026Bytes)
{
    FakeBios bios;
    bios.smbios = smbiosBiosInfo(1, { "7QKT28AUS012" });
    char dest[10] = {};
    EXPECT_EQ(getBIOSVPD(dest), dest);
    ASSERT_EQ(bios.requests.size(), 1u);
    const Request &r = bios.requests[0];
    EXPECT_EQ(r.code, 0x9C402494u);
    EXPECT_EQ(r.outLen, 1026u);
    std::vector<uint8_t> want(1026, 0);
    want[1] = 1;
    EXPECT_EQ(r.in, want);
}

TEST(GetBiosVpd, CopiesNineBytesOfTheVersionStringOrFails)
{
    const char untouched = 0x5A;
    struct Case {
        const char *name;
        std::vector<uint8_t> answer;
        // Cuts the answer by length: 0x18 + 4 leaves the formatted area and four of the six
        // characters of 7QKT28, and 0x18 + 7 + 3 leaves Vornel with its zero and three characters
        // of the next string.
        int returned; // -1: the whole answer
        // The comparison covers nine bytes, zeros included, which is why a five-character version
        // is written with four zeros after it.
        const char *want; // 9 bytes, NULL: fails
        const char *lastLine;
    } cases[] = {
        { "12 characters give the first nine", smbiosBiosInfo(2, { "Vornel", "7QKT28AUS012" }), -1,
          "7QKT28AUS", "BIOS Version String  ==> 7QKT28AUS" },
        { "5 characters are padded with zeros", smbiosBiosInfo(1, { "7QA01" }), -1,
          "7QA01\0\0\0\0", "BIOS Version String  ==> 7QA01" },
        { "empty string set gives an empty build id", smbiosBiosInfo(1, {}), -1, "\0\0\0\0\0\0\0\0\0",
          "BIOS Version String  ==> " },
        { "string 3 of 2", smbiosBiosInfo(3, { "A", "B" }), -1, nullptr,
          "Setting IoctlResult=FALSE in BIOS string search loop" },
        { "no version string", smbiosBiosInfo(0, { "A" }), -1, nullptr,
          "Setting IoctlResult=FALSE: no BIOS version string" },
        { "no bytes returned", smbiosBiosInfo(1, { "7Q" }), 0, nullptr,
          "Setting IoctlResult=FALSE: no data returned" },
        { "an empty answer", {}, -1, nullptr, "Setting IoctlResult=FALSE: no data returned" },
        { "answer too short for the string number", smbiosBiosInfo(1, { "7Q" }), 5, nullptr,
          "Setting IoctlResult=FALSE: answer runs past the data returned" },
        { "formatted area longer than the answer",
          [] { auto a = smbiosBiosInfo(1, { "7Q" }); a[1] = 0xF0; return a; }(), -1, nullptr,
          "Setting IoctlResult=FALSE: answer runs past the data returned" },
        { "string cut by the end of the answer", smbiosBiosInfo(1, { "7QKT28" }), 0x18 + 4, nullptr,
          "Setting IoctlResult=FALSE: answer runs past the data returned" },
        { "later string cut by the end of the answer", smbiosBiosInfo(2, { "Vornel", "7QKT28" }),
          0x18 + 7 + 3, nullptr, "Setting IoctlResult=FALSE: answer runs past the data returned" },
        { "no zero anywhere after the formatted area",
          [] { auto a = smbiosBiosInfo(1, {}); a.resize(1026, 'x'); a[0x18] = 'x'; a[0x19] = 'x'; return a; }(),
          -1, nullptr, "Setting IoctlResult=FALSE: answer runs past the data returned" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Verbose output must not change the result, and a quiet run must print nothing.
        for (int verbose = 0; verbose <= 1; verbose++) {
            FakeBios bios;
            bios.smbios = c.answer;
            bios.smbiosReturned = c.returned;
            biosSetVerbose(verbose);
            char dest[12];
            memset(dest, 0, sizeof dest);
            // Stands right behind the nine bytes: a closing zero or a tenth character would
            // overwrite it. The result is therefore a fixed field and not a C string with an end
            // mark of its own.
            dest[9] = untouched;
            // A failed call must leave the buffer as it was, so it is filled with a value that
            // neither a copy nor a zero fill would produce.
            if (!c.want)
                memset(dest, 0x33, 9);
            char before[12];
            memcpy(before, dest, sizeof dest);
            OutputCapture cap;
            char *got = getBIOSVPD(dest);
            std::vector<std::string> lines = splitLines(cap.text());
            if (c.want) {
                EXPECT_EQ(got, dest);
                EXPECT_EQ(std::string(dest, 9), std::string(c.want, 9));
                EXPECT_EQ(dest[9], untouched);
            } else {
                EXPECT_EQ(got, nullptr);
                EXPECT_EQ(memcmp(dest, before, sizeof dest), 0);
            }
            if (verbose) {
                // The reason for a failure stands just before the line about freeing, so the
                // output buffer is given back on the failing ways out as well.
                ASSERT_GE(lines.size(), 2u);
                EXPECT_EQ(lines[lines.size() - 2], c.lastLine);
                EXPECT_EQ(lines.back(), "Freeing Output Buffer");
            } else {
                EXPECT_TRUE(lines.empty());
            }
        }
    }
}

TEST(GetBiosVpd, ARefusedRequestFails)
{
    FakeBios bios;
    bios.smbios = smbiosBiosInfo(1, { "7Q" });
    bios.refuseCode = BIOS_IOCTL_GET_SMBIOS;
    char dest[10] = {};
    EXPECT_EQ(getBIOSVPD(dest), nullptr);
    EXPECT_EQ(dest[0], 0);
}

TEST(GetBiosVpd, VerboseListsRequestAnswerAndStringWalk)
{
    FakeBios bios;
    bios.smbios = smbiosBiosInfo(2, { "Vornel", "7QKT28AUS012" });
    // 24 bytes of formatted area, 7 for Vornel with its zero, 13 for the version with its zero and
    // 1 closing zero; the dump below shows them as rows of 16, 16 and 11.
    ASSERT_EQ(bios.smbios.size(), 45u);
    biosSetVerbose(1);
    char dest[10] = {};
    OutputCapture cap;
    ASSERT_NE(getBIOSVPD(dest), nullptr);
    std::vector<std::string> lines = splitLines(cap.text());
    // The answer is listed with the request's labels, so its length byte 0x18 appears as
    // "Structure Instance: 18". The walk to string 2 prints the one string it steps over, index 0,
    // and then the nine bytes that are taken.
    expectLines(lines, 0,
                { "In getBIOSVPD", "Allocating input buffer of 00000402",
                  "Allocating Output buffer of 00000402", "Get SMBIOS input buffer:",
                  "Structure Type: 0", "Structure Instance: 1", "Calling Driver with: ",
                  "  handle==> 00001234", "  IoctlCode==> 9c402494", "  Input Buffer==>  <ptr>",
                  "  InDataLength ==>00000402", "  OutputBuffer ==> <ptr>",
                  "  OutputDataLength ==> 00000402", "IoctlReturn = 01", "Structure Type: 0",
                  "Structure Instance: 18", "SMBIOS data address: <ptr>",
                  "00 00 01 02 00 00 00 00 00 00 00 00 00 00 00 00 ",
                  "00 00 00 00 00 00 56 6f 72 6e 65 6c 00 37 51 4b ",
                  "54 32 38 41 55 53 30 31 32 00 00 ", "Type 0 Dataptr ==> <ptr>",
                  "BIOS Version String Number ==> 02", "String Num==> 00, String ptr ==> <ptr>",
                  "String ==> Vornel", "BIOS Version String  ==> 7QKT28AUS",
                  "Freeing Output Buffer" });
    EXPECT_EQ(lines.size(), 26u);
}

} // namespace

TEST(GetBiosVersion, TheWholeStringCutToTheBufferAndEnded)
{
    FakeBios bios;
    bios.smbios = smbiosBiosInfo(2, { "Vornel", "7QKT24AUS-1.07" });
    // The size counts the closing zero: 15 holds all 14 characters, 10 keeps nine, and 1 leaves
    // room for the zero alone. Size 0 has no room even for that and fails below.
    const struct { size_t size; const char *want; } cases[] = {
        { 64, "7QKT24AUS-1.07" }, { 15, "7QKT24AUS-1.07" }, { 10, "7QKT24AUS" }, { 1, "" },
    };
    for (const auto &c : cases) {
        char dest[64];
        // A missing closing zero would run on into these bytes and fail the comparison.
        memset(dest, 0x5A, sizeof dest);
        EXPECT_EQ(getBIOSVersion(dest, c.size), dest) << c.size;
        EXPECT_STREQ(dest, c.want) << c.size;
    }
    char dest[4];
    EXPECT_EQ(getBIOSVersion(dest, 0), nullptr);
    // String number 0 means that the structure names no version string.
    bios.smbios = smbiosBiosInfo(0, { "A" });
    EXPECT_EQ(getBIOSVersion(dest, sizeof dest), nullptr);
}

namespace {

// A System Information structure: formatted area of `length` bytes,
// string numbers for manufacturer, product and serial, the UUID bytes 1..16.
std::vector<uint8_t> systemInfo(uint8_t length, uint8_t maker, uint8_t product, uint8_t serial,
                                const std::vector<std::string> &strings)
{
    std::vector<uint8_t> a(length, 0);
    a[0] = 1;
    a[1] = length;
    if (length > 7) {
        a[4] = maker;
        a[5] = product;
        a[7] = serial;
    }
    for (uint8_t i = 0; i < 16 && 8u + i < length; i++)
        a[8 + i] = (uint8_t)(i + 1);
    for (const std::string &s : strings) {
        a.insert(a.end(), s.begin(), s.end());
        a.push_back(0);
    }
    a.push_back(0);
    if (strings.empty())
        a.push_back(0);
    return a;
}

} // namespace

TEST(GetSystemInformation, ReadsTheStringsItNamesInsideTheAnswerOnly)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> answer;
        int returned;  // -1: the whole answer
        int ok;
        const char *maker, *product, *serial;
        int haveUuid;
    } cases[] = {
        { "SMBIOS 2.4", systemInfo(0x1B, 1, 2, 3, { "Vornel", "Desk", "SN1" }), -1, 1, "Vornel", "Desk", "SN1", 1 },
        { "numbers in another order, one of them 0", systemInfo(0x1B, 2, 0, 1, { "SN1", "Vornel" }), -1, 1,
          "Vornel", "", "SN1", 1 },
        { "a number past the set", systemInfo(0x1B, 1, 5, 2, { "Vornel", "SN1" }), -1, 1, "Vornel", "", "SN1", 1 },
        { "no strings at all", systemInfo(0x1B, 1, 2, 3, {}), -1, 1, "", "", "", 1 },
        { "SMBIOS 2.0: no UUID", systemInfo(0x08, 1, 2, 3, { "V", "D", "S" }), -1, 1, "V", "D", "S", 0 },
        { "the set cut by the end of the answer", systemInfo(0x1B, 1, 2, 3, { "Vornel", "Desk", "SN1" }),
          0x1B + 7 + 3, 1, "Vornel", "", "", 1 },
        { "formatted area past the answer",
          [] { auto a = systemInfo(0x1B, 1, 2, 3, { "V" }); a[1] = 0xF0; return a; }(), -1, 0, "", "", "", 0 },
        { "too short for the serial's number", systemInfo(0x1B, 1, 2, 3, { "V" }), 6, 0, "", "", "", 0 },
        { "another structure's answer (a driver that gives type 0 only)",
          smbiosBiosInfo(1, { "7QKT24AUS-1.07" }), -1, 0, "", "", "", 0 },
        { "no bytes", systemInfo(0x1B, 1, 2, 3, { "V" }), 0, 0, "", "", "", 0 },
    };
    for (const Case &c : cases) {
        FakeBios bios;
        bios.smbios = c.answer;
        bios.smbiosReturned = c.returned;
        BiosSystemInfo info;
        memset(&info, 0x5A, sizeof info);
        EXPECT_EQ(getSystemInformation(&info), c.ok) << c.name;
        EXPECT_STREQ(info.manufacturer, c.maker) << c.name;
        EXPECT_STREQ(info.productName, c.product) << c.name;
        EXPECT_STREQ(info.serialNumber, c.serial) << c.name;
        EXPECT_EQ(info.haveUuid, c.haveUuid) << c.name;
        if (c.haveUuid) {
            EXPECT_EQ(info.uuid[0] + info.uuid[15], 1 + 16) << c.name;
        }
        ASSERT_EQ(bios.requests.size(), 1u) << c.name;
        EXPECT_EQ(bios.requests[0].in[0], 1) << c.name;
        EXPECT_EQ(bios.requests[0].in[1], 1) << c.name;
    }
}

TEST(GetSystemInformation, StringsAreCutToTheirRoom)
{
    FakeBios bios;
    std::string longer(BIOS_SYSTEM_TEXT_MAX + 20, 'x');
    bios.smbios = systemInfo(0x1B, 1, 1, 1, { longer });
    BiosSystemInfo info;
    ASSERT_EQ(getSystemInformation(&info), 1);
    EXPECT_EQ(std::string(info.serialNumber), longer.substr(0, BIOS_SYSTEM_TEXT_MAX));
}
