// CMOS byte access and the check values of a security image.
#include <gtest/gtest.h>
#include <string.h>

#include <array>

#include "fake_bios.h"
#include "bios_internal.h"
#include "output_capture.h"

namespace {

// The tests run the CMOS byte calls and the check value routines against FakeBios, which supplies
// CMOS bytes and a BIOS segment and records the requests it gets. For the check values, placeList
// and placeBcpnv write the structures into the segment, Image supplies a 389-byte image, and
// UpDateCMOS_CRC or CmpCMOS_CRC works on it. The expected CRC comes from crcOf, a separate
// calculation in this file that is tied to literal values by one worked example. The fake has to
// be set up before the library call, since the list is read from its segment during that call.
TEST(CmosAccess, LocationsChooseTheirPortPairAndSendTheLowSevenBits)
{
    // Both ends of each bank: locations below 0x80 use ports 0x74/0x75, the rest 0x76/0x77. The
    // index is the location without its top bit, so 0xFF becomes 0x7F.
    struct Case {
        uint16_t location;
        uint8_t indexPort, dataPort, index;
    } cases[] = {
        { 0x00, 0x74, 0x75, 0x00 }, { 0x7F, 0x74, 0x75, 0x7F },
        { 0x80, 0x76, 0x77, 0x00 }, { 0xFF, 0x76, 0x77, 0x7F },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location);
        FakeBios bios;
        bios.cmos[c.location] = 0xA5;
        uint8_t byte = 0x3C;
        EXPECT_NE(SysServRdCmosByte(c.location, &byte), 0);
        EXPECT_EQ(byte, 0xA5);
        uint8_t value = 0x96;
        EXPECT_NE(SysServWtCmosByte(c.location, &value), 0);
        EXPECT_EQ(value, 0x96);
        EXPECT_EQ(bios.cmos[c.location], 0x96);

        ASSERT_EQ(bios.requests.size(), 2u);
        // The fourth byte is the caller's byte as it stood before the call. A read sends it too,
        // which is why 0x3C appears here although the read replaces it with 0xA5.
        const std::vector<uint8_t> read = { c.indexPort, c.dataPort, c.index, 0x3C, 1, 0, 0, 0 };
        const std::vector<uint8_t> write = { c.indexPort, c.dataPort, c.index, 0x96, 1, 0, 0, 0 };
        EXPECT_EQ(bios.requests[0].code, 0x9C402498u);
        EXPECT_EQ(bios.requests[0].in, read);
        EXPECT_EQ(bios.requests[0].outLen, 1u);
        EXPECT_EQ(bios.requests[1].code, 0x9C40249Cu);
        EXPECT_EQ(bios.requests[1].in, write);
        EXPECT_EQ(bios.requests[1].outLen, 1u);
    }
}

TEST(CmosAccess, FailuresLeaveTheCallersByteAndSayWhichLocation)
{
    FakeBios bios;
    // Only reads are refused. The refused read is still recorded, so the single request counted at
    // the end is that one.
    bios.refuseCode = BIOS_IOCTL_READ_CMOS;
    biosSetVerbose(1);
    uint8_t byte = 0x42;
    OutputCapture cap;
    EXPECT_EQ(SysServRdCmosByte(0x80, &byte), 0);
    // Only 256 locations exist: a larger one is not sent at all.
    EXPECT_EQ(SysServWtCmosByte(0x100, &byte), 0);
    // The port line appears once, for the first call: location 0x100 is rejected before a port is
    // announced.
    EXPECT_EQ(cap.text(), "Preparing to access port: 76\nAccess CMOS byte: 80 failed \n"
                          "Access CMOS byte: 100 failed \n");
    EXPECT_EQ(byte, 0x42);
    EXPECT_EQ(bios.requests.size(), 1u);
}

// --- BIOS segment ----------------------------------------------------------

std::array<uint8_t, 3> item(uint8_t flags, uint16_t position, unsigned length)
{
    // The low 12 bits hold the bit position and the top four the length minus 1, so lengths run
    // from 1 to 16. Example: item(0x10, 0x200, 16) gives the word 0xF200 and the bytes 10 00 F2.
    uint16_t d = (uint16_t)((position & 0xFFF) | ((length - 1) << 12));
    return { flags, (uint8_t)d, (uint8_t)(d >> 8) };
}

// 0x0C0 / 8 is 24, and area 1 starts at image byte 128, so the field begins at byte 152, which is
// 0x98.
const uint16_t CRC_POSITION = 0x0C0; // area 1: image bytes 0x98-0x99

// A list at `at`: the given items first, fillers up to item 262 (the CRC
// item), and the terminator.
void placeList(FakeBios &bios, uint32_t at, std::vector<std::array<uint8_t, 3>> items,
               size_t count = 263, std::array<uint8_t, 3> crcItem = item(0x01, CRC_POSITION, 16),
               bool terminate = true)
{
    // Fillers: the highest area, no CRC, never read.
    while (items.size() < count)
        items.push_back(item(0x07, 0xFFF, 1));
    // With a count of 262 the last index is 261, so such a list has no CRC item at all.
    if (count > 262)
        items[262] = crcItem;
    std::vector<uint8_t> &s = bios.segment;
    // An eight-byte header precedes the items. Item 262 therefore starts at `at` + 794 and the
    // terminator at `at` + 797.
    memcpy(&s[at], "$NVT\x01\x02\x03\x04", 8);
    for (size_t i = 0; i < items.size(); i++)
        memcpy(&s[at + 8 + 3 * i], items[i].data(), 3);
    // The five bytes include the string's closing zero, so a terminated list of 263 items needs
    // 802 bytes from `at`.
    if (terminate)
        memcpy(&s[at + 8 + 3 * items.size()], "$TVN", 5);
}

// The offset word sits at bytes 25 and 26, low byte first, which makes 27 the smallest room the
// structure needs.
void placeBcpnv(FakeBios &bios, uint32_t at, uint16_t areaOffset)
{
    memcpy(&bios.segment[at], "BCPNV ", 6);
    bios.segment[at + 25] = (uint8_t)areaOffset;
    bios.segment[at + 26] = (uint8_t)(areaOffset >> 8);
}

struct Image {
    uint8_t b[389];
    Image()
    {
        // i * 3 + 1 alone would repeat after 256 bytes. The last term breaks that: byte 0 is 0x01
        // but byte 256 is 0x36, so reading the wrong part of the image shows up as a different
        // CRC.
        for (int i = 0; i < 389; i++)
            b[i] = (uint8_t)(i * 3 + 1 + (i >> 8) * 0x35);
        // Fixes the 30 summed bytes, 0x10 to 0x2D, at 0xFF, so the checksum is 30 * 255 = 7650 =
        // 0x1DE2 whatever the pattern above is.
        memset(b + 0x10, 0xFF, 0x2E - 0x10);
    }
};

// Fits only an item at CRC_POSITION with 16 bits; a test that places the CRC elsewhere must read
// the bytes itself.
uint16_t crcItemValue(const uint8_t *image) { return (uint16_t)(image[0x98] | (image[0x99] << 8)); }

// The CRC of a sequence of 16-bit field values, each fed low byte first.
// Anchored by the worked example below.
uint16_t crcStep(uint16_t crc, uint8_t byte)
{
    // Example: 0x262A with byte 0x01 becomes 0x262B, and the eight shifts lead through 0x3314,
    // 0x198A, 0x0CC5, 0x2663, 0x3330, 0x1998 and 0x0CCC to 0x0666.
    crc ^= byte;
    for (int i = 0; i < 8; i++)
        crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0x2001) : (uint16_t)(crc >> 1);
    // Zero is replaced after each byte, not just at the end of the sequence. The two constants
    // differ: 0x2001 is mixed in while shifting, 0xA001 only stands in for zero.
    return crc ? crc : 0xA001;
}

uint16_t crcOf(const std::vector<uint16_t> &values)
{
    // The seed is also the result when no field is fed. A field shorter than 16 bits still feeds
    // two bytes, the high one padded with zeros.
    uint16_t crc = 0x262A;
    for (uint16_t v : values)
        crc = crcStep(crcStep(crc, (uint8_t)v), (uint8_t)(v >> 8));
    return crc;
}

TEST(NvramList, TheMemoryReadAsksForTheSegmentAndTheSignaturesAreFoundWhereTheyFit)
{
    // In the second row the two structures share the segment's last 27 bytes without colliding:
    // "$NVT" takes the bytes from 6 to 3 before the end, the BCPNV offset word the final two.
    struct Case {
        const char *name;
        uint32_t nvtAt, bcpnvAt;
        bool nvtFound, bcpnvFound;
    } cases[] = {
        { "both inside", 0x1000, 0x2000, true, true },
        { "signatures at the last position", BIOS_SEGMENT_SIZE - 6, BIOS_SEGMENT_SIZE - 27, true, true },
        { "signatures in the last five bytes", BIOS_SEGMENT_SIZE - 5, BIOS_SEGMENT_SIZE - 6, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBios bios;
        memcpy(&bios.segment[c.nvtAt], "$NVT", 4);
        // Too close to the end to hold its offset word: not a BCPNV structure.
        if (c.bcpnvAt + 27 <= BIOS_SEGMENT_SIZE)
            placeBcpnv(bios, c.bcpnvAt, 0xBEEF);
        else
            memcpy(&bios.segment[c.bcpnvAt], "BCPNV ", 6);
        std::vector<uint8_t> buffer(BIOS_SEGMENT_SIZE);
        uint16_t bcpnv = 0x1111;
        uint8_t *list = getNVRAMLstPtr(buffer.data(), BIOS_SEGMENT_SIZE, &bcpnv);
        EXPECT_EQ(list, c.nvtFound ? buffer.data() + c.nvtAt : nullptr);
        EXPECT_EQ(bcpnv, c.bcpnvFound ? 0xBEEF : 0x1111);
        ASSERT_EQ(bios.requests.size(), 1u);
        // Two little-endian words: the address 0x000F0000 and the length 0x00010000.
        const std::vector<uint8_t> want = { 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x01, 0x00 };
        EXPECT_EQ(bios.requests[0].code, 0x9C40248Cu);
        EXPECT_EQ(bios.requests[0].in, want);
        EXPECT_EQ(bios.requests[0].outLen, BIOS_SEGMENT_SIZE);
    }
}

// The search compares only where a signature's first byte stands; it must
// find exactly what a comparison at every place finds.
TEST(NvramList, TheSearchFindsWhatAComparisonAtEveryPlaceFinds)
{
    auto plain = [](const std::vector<uint8_t> &seg, uint32_t length, long *nvt, long *bcpnv) {
        *nvt = *bcpnv = -1;
        for (uint32_t i = 0; length >= 6 && i <= length - 6; i++) {
            if (*nvt < 0 && memcmp(&seg[i], "$NVT", 4) == 0)
                *nvt = i;
            if (*bcpnv < 0 && i + 27 <= length && memcmp(&seg[i], "BCPNV ", 6) == 0)
                *bcpnv = i;
        }
    };
    struct Case {
        const char *name;
        uint32_t length;
        std::vector<std::pair<uint32_t, std::string>> put;
    } cases[] = {
        { "near misses before the signatures", BIOS_SEGMENT_SIZE,
          { { 0x100, "$NV$$NVX$NV" }, { 0x200, "$NVT" }, { 0x300, "BCPNVBBCPNV!BCPNV " } } },
        { "signatures at the first place", BIOS_SEGMENT_SIZE, { { 0, "BCPNV " }, { 30, "$NVT" } } },
        { "signatures at the last places they fit", BIOS_SEGMENT_SIZE,
          { { BIOS_SEGMENT_SIZE - 6, "$NVT" }, { BIOS_SEGMENT_SIZE - 27, "BCPNV " } } },
        { "signatures one place too far", BIOS_SEGMENT_SIZE,
          { { BIOS_SEGMENT_SIZE - 5, "$NVT" }, { BIOS_SEGMENT_SIZE - 26, "BCPNV " } } },
        { "a first byte in every place", BIOS_SEGMENT_SIZE, { { 0, std::string(0x8000, '$') + "$NVT" } } },
        { "the first of two", BIOS_SEGMENT_SIZE,
          { { 0x40, "$NVT" }, { 0x10, "$NVT" }, { 0x90, "BCPNV " }, { 0x60, "BCPNV " } } },
        { "short reads", 27, { { 0, "BCPNV " }, { 21, "$NVT" } } },
        { "too short for a structure", 26, { { 0, "BCPNV $NVT" } } },
        { "too short for anything", 5, { { 0, "$NVT" } } },
        { "nothing", 0, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBios bios;
        for (const auto &p : c.put)
            memcpy(&bios.segment[p.first], p.second.data(), p.second.size());
        // Offset words that tell the structures apart.
        for (uint32_t i = 0; i + 27 <= BIOS_SEGMENT_SIZE; i++)
            if (memcmp(&bios.segment[i], "BCPNV ", 6) == 0)
                bios.segment[i + 25] = (uint8_t)i, bios.segment[i + 26] = (uint8_t)(i >> 8);
        long nvt, bcpnvAt;
        plain(bios.segment, c.length, &nvt, &bcpnvAt);
        std::vector<uint8_t> buffer(c.length ? c.length : 1);
        uint16_t bcpnv = 0x1111;
        int found = 0;
        uint8_t *list = biosFindNvramList(buffer.data(), c.length, &bcpnv, &found);
        EXPECT_EQ(list, nvt < 0 ? nullptr : buffer.data() + nvt);
        EXPECT_EQ(found, bcpnvAt >= 0);
        EXPECT_EQ(bcpnv, bcpnvAt < 0 ? 0x1111 : (uint16_t)bcpnvAt);
    }
}

TEST(NvramList, BytesTheDriverDidNotDeliverAreNotSearched)
{
    // A reused buffer still holds an old list beyond what this read brought.
    FakeBios bios;
    memcpy(&bios.segment[0x1000], "$NVT", 4);
    bios.memoryReturned = 0x800;
    std::vector<uint8_t> buffer(BIOS_SEGMENT_SIZE, 0);
    memcpy(&buffer[0x9000], "$NVT", 4);
    // This structure lies inside the 0x800 delivered bytes and is still not reported: a short read
    // counts as a failure as a whole, even though the request itself returned 1.
    placeBcpnv(bios, 0x100, 0x2222);
    biosSetVerbose(1);
    uint16_t bcpnv = 0x1111;
    OutputCapture cap;
    EXPECT_EQ(getNVRAMLstPtr(buffer.data(), BIOS_SEGMENT_SIZE, &bcpnv), nullptr);
    EXPECT_EQ(bcpnv, 0x1111);
    EXPECT_EQ(cap.text(), " Read Memory IOCTL result: 1\nRead memory failed\n");
}

TEST(CmosChecksum, IsTheSumOfBytes10To2DHighByteFirst)
{
    FakeBios bios;
    // No marked fields are needed here, but the list is: without one the update returns 0 and
    // writes nothing.
    placeList(bios, 0x100, {});
    Image img;
    img.b[0x0F] = 0x77; // outside the range
    img.b[0x2E] = img.b[0x2F] = 0x55;
    ASSERT_EQ(UpDateCMOS_CRC(img.b), 1);
    EXPECT_EQ(img.b[0x2E], 0x1D);
    EXPECT_EQ(img.b[0x2F], 0xE2);
}

TEST(NvramCrc, TheOnlyMarkedFieldHoldingOneGivesTheWorkedExample)
{
    EXPECT_EQ(crcOf({}), 0x262A);
    EXPECT_EQ(crcStep(0x262A, 0x01), 0x0666) << "after the low byte";
    FakeBios bios;
    placeList(bios, 0x300, { item(0x10, 0x200, 8) }); // image byte 0x40
    Image img;
    img.b[0x40] = 1;
    Image before = img;
    ASSERT_EQ(UpDateCMOS_CRC(img.b), 1);
    // The 8-bit field is fed as 0x01 and then 0x00: the first takes the seed to 0x0666, the second
    // takes that to 0x0886.
    EXPECT_EQ(crcItemValue(img.b), 0x0886);
    EXPECT_EQ(crcOf({ 1 }), 0x0886);
    // Nothing but the checksum and the CRC item's field changes.
    for (int i = 0; i < 389; i++) {
        if (i != 0x2E && i != 0x2F && i != 0x98 && i != 0x99) {
            ASSERT_EQ(img.b[i], before.b[i]) << "byte " << i;
        }
    }
}

TEST(NvramCrc, ACrcOfZeroBecomesA001)
{
    FakeBios bios;
    placeList(bios, 0x300, { item(0x10, 0x200, 16) });
    Image img;
    // The seed itself as the field's value cancels the CRC to 0.
    img.b[0x40] = 0x2A;
    img.b[0x41] = 0x26;
    ASSERT_EQ(UpDateCMOS_CRC(img.b), 1);
    // 0x262A ^ 0x2A is 0x2600, which eight shifts turn into 0x0026; the second byte, 0x26, then
    // cancels it to 0.
    EXPECT_EQ(crcItemValue(img.b), 0xA001);
}

TEST(NvramCrc, TheWalkOrdersFieldsByAreaAndCursor)
{
    // Supplies the expected values only; each case updates a fresh Image with the same contents.
    // The checksum case needs a literal instead, because the update changes bytes 0x2E and 0x2F:
    // 1D E2 read low byte first is 0xE21D.
    Image img;
    const uint8_t *b = img.b;
    auto w = [b](int at) { return (uint16_t)(b[at] | (b[at + 1] << 8)); };
    // Within an area the next field is the nearest one at or above the cursor, which then moves
    // past it. In the first case 0x200 + 16 bits puts the cursor at 0x210, so 0x208 is skipped.
    // With flag 0x08 a length of 2 means 16 bits and has the same effect. Fields are read from
    // byte 0 for area 0, 128 for areas 1 and 2, 384 for area 3, and 387 for areas 5 and 7.
    struct Case {
        const char *name;
        std::vector<std::array<uint8_t, 3>> items;
        std::vector<uint16_t> fed;
    } cases[] = {
        { "a field inside the previous one is passed over",
          { item(0x10, 0x200, 16), item(0x10, 0x208, 8), item(0x10, 0x210, 8) },
          { w(0x40), b[0x42] } },
        { "at equal positions only the first in list order",
          { item(0x10, 0x200, 8), item(0x10, 0x200, 16) }, { b[0x40] } },
        { "positions, not list order, decide",
          { item(0x10, 0x210, 8), item(0x10, 0x200, 8) }, { b[0x40], b[0x42] } },
        { "the nearest position above the cursor comes next",
          { item(0x10, 0x230, 8), item(0x10, 0x220, 8), item(0x10, 0x228, 8) },
          { b[0x44], b[0x45], b[0x46] } },
        { "flags 0x08 advance the cursor by bytes",
          { item(0x08, 0x200, 2), item(0x10, 0x208, 8), item(0x10, 0x210, 8) }, { b[0x42] } },
        { "areas from lowest to highest, cursor from 0 in each",
          { item(0x13, 0, 8), item(0x11, 0x10, 8), item(0x10, 0x200, 8), item(0x11, 0, 8) },
          { b[0x40], b[128], b[130], b[384] } },
        { "fields join bytes least significant first",
          { item(0x10, 0x203, 12), item(0x10, 0x247, 16) },
          { (uint16_t)((w(0x40) >> 3) & 0xFFF),
            (uint16_t)(((b[0x48] | b[0x49] << 8 | b[0x4A] << 16) >> 7) & 0xFFFF) } },
        { "each area code reads its own part of the image",
          { item(0x12, 0x08, 8), item(0x15, 0x08, 8), item(0x17, 0x000, 1) },
          { b[129], b[388], (uint16_t)(b[387] & 1) } },
        { "the checksum is in place before the walk reads it",
          { item(0x10, 0x170, 16) }, { 0xE21D } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBios bios;
        placeList(bios, 0x400, c.items);
        Image mine;
        ASSERT_EQ(UpDateCMOS_CRC(mine.b), 1);
        EXPECT_EQ(crcItemValue(mine.b), crcOf(c.fed));
    }
}

TEST(NvramCrc, AreaFourReadsTheBcpnvArea)
{
    FakeBios bios;
    placeList(bios, 0x400, { item(0x14, 0x18, 8) });
    placeBcpnv(bios, 0x8000, 0x9000);
    // Area 4 is read from the segment, not the image: 256 bytes past the BCPNV offset, plus 0x18 /
    // 8 = 3, gives 0x9103.
    bios.segment[0x9000 + 256 + 3] = 0x5C;
    Image img;
    ASSERT_EQ(UpDateCMOS_CRC(img.b), 1);
    EXPECT_EQ(crcItemValue(img.b), crcOf({ 0x5C }));
}

TEST(NvramCrc, AStringItemAnnouncesItselfWaitsForAKeyAndAddsNothing)
{
    FakeBios bios;
    placeList(bios, 0x400, { item(0x18, 0x200, 1), item(0x10, 0x208, 8) });
    Image img;
    // With empty input the key wait ends at once instead of hanging the test run.
    StdinFromEmptyFile noKeys;
    OutputCapture cap;
    ASSERT_EQ(UpDateCMOS_CRC(img.b), 1);
    EXPECT_EQ(cap.text(), " 1 about to process crc string\n") << "shown even when quiet";
    EXPECT_EQ(crcItemValue(img.b), crcOf({ img.b[0x41] }));
}

TEST(NvramCrc, WithKeyWaitsOffTheStringItemIsPassedOverSilently)
{
    FakeBios bios;
    placeList(bios, 0x400, { item(0x18, 0x200, 1), item(0x10, 0x208, 8) });
    Image img;
    biosSetKeyWaits(0);
    OutputCapture cap;
    int ok = UpDateCMOS_CRC(img.b);
    // Restored before the assertion, because a failing ASSERT leaves the test at once and would
    // keep key waits off for the tests after it.
    biosSetKeyWaits(1);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(crcItemValue(img.b), crcOf({ img.b[0x41] }));
}

TEST(NvramCrc, JudgingTheCheckValuesOfAnImage)
{
    // The checksum covers bytes 0x10 to 0x2D and the CRC just byte 0x40, so each flipped bit
    // upsets at most one of the two verdicts.
    struct Case {
        const char *name;
        int at;  // image byte changed after the refresh, -1 none
        int checksumOk, crcOk;
    } cases[] = {
        { "as an update leaves it", -1, 1, 1 },
        { "a byte under the checksum", 0x20, 0, 1 },
        { "the checksum itself", 0x2F, 0, 1 },
        { "a field under the CRC", 0x40, 1, 0 },
        { "the CRC field", 0x99, 1, 0 },
        { "a byte under neither", 0x60, 1, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBios bios;
        placeList(bios, 0x400, { item(0x10, 0x200, 8) });
        Image img;
        img.b[0x40] = 0x5A;
        ASSERT_EQ(UpDateCMOS_CRC(img.b), 1);
        if (c.at >= 0)
            img.b[c.at] ^= 0x01;
        // Taken after the damage, so the final comparison shows that judging an image does not
        // repair it.
        Image before = img;
        int checksumOk = -1, crcOk = -1;
        EXPECT_EQ(CmpCMOS_CRC(img.b, &checksumOk, &crcOk), 1);
        EXPECT_EQ(checksumOk, c.checksumOk);
        EXPECT_EQ(crcOk, c.crcOk);
        EXPECT_EQ(memcmp(img.b, before.b, 389), 0);
    }
    // Without a list only the checksum is judged (this image's is wrong).
    FakeBios bios;
    // Bytes 0x2E and 0x2F still hold the fill pattern, 8B 8E, rather than 1D E2. crcOk keeps its
    // -1 because no CRC can be judged.
    Image img;
    int checksumOk = -1, crcOk = -1;
    EXPECT_EQ(CmpCMOS_CRC(img.b, &checksumOk, &crcOk), 0);
    EXPECT_EQ(crcOk, -1);
    EXPECT_EQ(checksumOk, 0);
}

TEST(NvramCrc, TheCrcGoesIntoTheCrcItemsFieldAlone)
{
    FakeBios bios;
    // Area 3 writes at position / 8 + 128, 12 bits from bit 4.
    placeList(bios, 0x400, { item(0x10, 0x200, 8) }, 263, item(0x03, 0x0C4, 12));
    Image img;
    Image before = img;
    ASSERT_EQ(UpDateCMOS_CRC(img.b), 1);
    uint16_t crc = crcOf({ img.b[0x40] });
    // The low half of byte 0x98 lies outside the field and must survive. Example: a CRC of 0x0886
    // puts 6 in the upper half, turning 0xC9 into 0x69, and 0x88 in byte 0x99; its top four bits
    // are dropped.
    EXPECT_EQ(img.b[0x98], (uint8_t)((before.b[0x98] & 0x0F) | (crc << 4)));
    EXPECT_EQ(img.b[0x99], (uint8_t)(crc >> 4));
    EXPECT_EQ(img.b[0x9A], before.b[0x9A]);
}

TEST(NvramCrc, AnUnusableListFailsAndLeavesTheImage)
{
    // The field cases pass a limit closely: bit 388 * 8 + 1 with 8 bits reaches into byte 389,
    // area 5 at 0x10 means byte 387 + 2 = 389, and a BCPNV offset of 0xFF00 plus 256 lands exactly
    // on the segment's end.
    struct Case {
        const char *name;
        void (*setUp)(FakeBios &);
        const char *line;
    } cases[] = {
        { "no list", [](FakeBios &) {}, "getNVRAMLstPtr failed" },
        { "segment read refused", [](FakeBios &b) { placeList(b, 0x400, {}); b.refuseCode = BIOS_IOCTL_READ_MEMORY; },
          "getNVRAMLstPtr failed" },
        { "segment read cut short", [](FakeBios &b) { placeList(b, 0x400, {}); b.memoryReturned = 0x8000; },
          "getNVRAMLstPtr failed" },
        { "262 items", [](FakeBios &b) { placeList(b, 0x400, {}, 262); }, "NVRAM list malformed" },
        { "no terminator before the segment ends",
          [](FakeBios &b) {
              placeList(b, 0x400, {});
              // The first byte after item 262. Filling from here overwrites the terminator that
              // placeList wrote and everything behind it.
              const size_t end = 0x400 + 8 + 3 * 263;
              memset(&b.segment[end], 0x07, BIOS_SEGMENT_SIZE - end);
          },
          "NVRAM list malformed" },
        { "terminator off an item boundary",
          [](FakeBios &b) {
              placeList(b, 0x400, {});
              // The old terminator is erased first, then written one byte later, where stepping by
              // three-byte items does not land.
              memset(&b.segment[0x400 + 8 + 3 * 263], 0, 5);
              memcpy(&b.segment[0x400 + 8 + 3 * 263 + 1], "$TVN", 5);
          },
          "NVRAM list malformed" },
        { "terminator cut by the segment's end",
          [](FakeBios &b) {
              // The items end four bytes before the segment does, so "$TVN" fits but its zero byte
              // does not. `terminate` is false because placeList would copy five bytes and run
              // past the segment.
              placeList(b, BIOS_SEGMENT_SIZE - 8 - 3 * 263 - 4, {}, 263, item(0x01, CRC_POSITION, 16), false);
              memcpy(&b.segment[BIOS_SEGMENT_SIZE - 4], "$TVN", 4);
          },
          "NVRAM list malformed" },
        { "read field past the image",
          [](FakeBios &b) { placeList(b, 0x400, { item(0x10, 388 * 8 + 1, 8) }); }, "NVRAM list malformed" },
        { "area 5 field past the image",
          [](FakeBios &b) { placeList(b, 0x400, { item(0x15, 0x10, 8) }); }, "NVRAM list malformed" },
        { "CRC field past the image",
          [](FakeBios &b) { placeList(b, 0x400, {}, 263, item(0x00, 0xFFF, 16)); }, "NVRAM list malformed" },
        { "area 4 without a BCPNV structure",
          [](FakeBios &b) { placeList(b, 0x400, { item(0x14, 0, 8) }); }, "NVRAM list malformed" },
        { "BCPNV area past the segment",
          [](FakeBios &b) { placeList(b, 0x400, { item(0x14, 0, 8) }); placeBcpnv(b, 0x8000, 0xFF00); },
          "NVRAM list malformed" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBios bios;
        c.setUp(bios);
        biosSetVerbose(1);
        Image img;
        Image before = img;
        OutputCapture cap;
        EXPECT_EQ(UpDateCMOS_CRC(img.b), 0);
        std::vector<std::string> lines = splitLines(cap.text());
        // Stops here when nothing was printed, since back() on an empty vector is undefined.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.line);
        // Covers the checksum bytes as well: their fill pattern differs from the right sum, so a
        // checksum written before the list was found unusable would show.
        EXPECT_EQ(memcmp(img.b, before.b, 389), 0);
    }
}

TEST(NvramCrc, FieldsEndingOnTheLastByteOfTheirBufferAreRead)
{
    FakeBios bios;
    // The accepted side of the limits tested above: byte 388 is the image's last, and the BCPNV
    // offset of size - 257 plus 256 reaches the segment's last byte.
    placeList(bios, 0x400, { item(0x10, 388 * 8, 8), item(0x14, 0, 8) });
    placeBcpnv(bios, 0x8000, BIOS_SEGMENT_SIZE - 257);
    bios.segment[BIOS_SEGMENT_SIZE - 1] = 0x6B;
    Image img;
    ASSERT_EQ(UpDateCMOS_CRC(img.b), 1);
    EXPECT_EQ(crcItemValue(img.b), crcOf({ img.b[388], 0x6B }));
}

} // namespace
