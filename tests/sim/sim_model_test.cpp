// The simulated machine as the BIOS service library meets it, request by
// request, and as machine files describe it.
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A default machine by value: each caller changes its own copy, and nothing passes from one test
// or case to the next.
SimMachine fresh()
{
    SimMachine m;
    simMachineDefault(&m);
    return m;
}

// kesta's /newpap: the codes, flipped over 12 bytes, as image bytes 184-195.
void putPasswordRequest(uint8_t *image, std::vector<uint8_t> codes)
{
    // Takes at most 12 codes; a longer list would run past the buffer. Shorter ones are followed
    // by zeros, and the flip is done over all 12 bytes.
    uint8_t b[12] = {};
    std::memcpy(b, codes.data(), codes.size());
    simFlipNibbles(b, 12);
    size_t n = 0;
    // The request ends at the first zero byte after the flip, so what is sent is the run of
    // non-zero bytes before it.
    while (n < 12 && b[n])
        n++;
    // Clears the whole area first, so that a short request is not followed by bytes the image held
    // there before.
    std::memset(image + 184, 0, 12);
    std::memcpy(image + 184, b, n);
}

// Builds an image fit to be sent back in an update. The capture does not fill in the first 256
// bytes, so they are copied from the machine's CMOS; the boot sequences and further data come from
// the answer.
std::vector<uint8_t> capturedImage(SimMachine *m)
{
    std::vector<uint8_t> image(SECURITY_IMAGE_SIZE, 0);
    std::memcpy(image.data(), m->cmos, 256);
    SmiAnswer a = smi(m, smiRegs(SMI_FN_CAPTURE, 0, 0, 0, true), image.data());
    EXPECT_EQ(a.status, SIM_OK);
    EXPECT_EQ(a.regs.EAX, 0u);
    return a.data;
}

// An eight-byte hash travels as two words, hashWord(h) in EBX and hashWord(h + 4) in ECX. The copy
// avoids an unaligned read and keeps the bytes in memory order.
uint32_t hashWord(const uint8_t *h)
{
    uint32_t w;
    std::memcpy(&w, h, 4);
    return w;
}

} // namespace

TEST(SimMachineFile, ReportsTheFirstLineItCannotRead)
{
    struct Case {
        const char *text;
        // What simMachineParse must return: 0 for a file taken whole, else the number of the first
        // bad line, counted from 1 with comments and blank lines included.
        int line;
    } cases[] = {
        { "# comment only\n\nbios 7QAB\r\n", 0 },
        { "bios 7QAB\nwhatever 1\n", 2 },
        { "cmos 40 0102 03\ncmos 40 0G\n", 2 },
        { "cmos FF 0102\n", 1 },            // runs past location 0xFF
        { "cmos 40 123\n", 1 },             // odd digit count
        { "password 1E3\n", 1 },
        { "password 1E 00 30\n", 1 },       // no scan code 00
        { "userpassword 0102030405060708\n", 1 },
        { "boot 1F 0102\n", 1 },
        { "data 64 01\ndata 65 01\n", 2 },  // further data ends at 0x64
        { "nvram 18 300 2\nnvram 18 1000 2\n", 2 },
        { "nvram 10 300 17\n", 1 },
        { "fault refuse read-cmos 3\nfault refuse read-kmos 3\n", 2 },
        { "fault refuse 0x9C402498 0\n", 1 },
        { "fault refuse 0x9C402480 1\n", 1 }, // not one of the five codes
        { "fault refuse-smi 83 2 1 9\n", 1 },
        { "fault nvram truncate 0\n", 1 },
        { "fault nvram cut\n", 1 },
        { "fault bcpnv\n", 1 },
        { "checks maybe\n", 1 },
        { "bios\n", 1 },
        { "bios 7Q\0AB\n", 1 },
    };
    for (const Case &c : cases) {
        SimMachine m = fresh();
        std::strcpy(m.biosVersion, "untouched");
        size_t len = std::strlen(c.text);
        // strlen and std::string both stop at the embedded zero, so this case shows up as "bios
        // 7Q" with length 7. The true length is 7 characters, the zero, "AB" and the line feed:
        // 11.
        if (std::string(c.text) == "bios 7Q")
            len = 11; // the embedded zero byte
        EXPECT_EQ(simMachineParse(&m, c.text, len), c.line) << c.text;
        if (c.line != 0) {
            EXPECT_STREQ(m.biosVersion, "untouched") << "a refused file leaves the machine: " << c.text;
        }
    }
}

TEST(SimMachineFile, DescribesTheMachineAndRefreshesItsCheckValues)
{
    SimMachine m = fresh();
    loadMachine(&m,
                "bios 7QZZ99 test build   # trailing blanks go\n"
                "cmos 40 A5 5A\n"
                "cmos 10 00\n"
                "boot 00 0403\n"
                "data 00 41424344\n"
                "password 1E30 2E\n"
                "userpassword 1E 30\n");
    EXPECT_STREQ(m.biosVersion, "7QZZ99 test build");
    EXPECT_EQ(m.cmos[0x40], 0xA5);
    EXPECT_EQ(m.cmos[0x41], 0x5A);
    // The secure area starts with 32 bytes of boot sequences and goes on with the further data, so
    // "boot 00" lands at index 0 and "data 00" at index 32.
    EXPECT_EQ(m.secure[0], 0x04);
    EXPECT_EQ(m.secure[32], 'A');
    // The file wrote these as "1E30 2E": blanks between the bytes make no difference.
    uint8_t codes[] = { 0x1E, 0x30, 0x2E };
    uint8_t stored[7];
    simStoredForm(codes, 3, stored);
    EXPECT_EQ(0, std::memcmp(m.cmos + SIM_PAP_LOCATION, stored, 7));
    // The user password is kept as its plain codes padded with zeros, unlike the other one, which
    // is kept in the form simStoredForm makes.
    const uint8_t pop[7] = { 0x1E, 0x30 };
    EXPECT_EQ(0, std::memcmp(m.cmos + SIM_POP_LOCATION, pop, 7));

    SimSnapshot s;
    simSnapshot(&m, &s);
    EXPECT_TRUE(s.cmosChecksumOk);
    EXPECT_TRUE(s.nvramCrcOk);
    EXPECT_TRUE(s.passwordInstalled);

    // A load does not build on the one before. Had the first one stayed, 0x40 would already hold
    // A5 under a fresh CRC and the check below could not fail. With "checks keep" the new byte
    // goes in and the old check values remain.
    loadMachine(&m, "checks keep\ncmos 40 A5\n");
    simSnapshot(&m, &s);
    EXPECT_FALSE(s.nvramCrcOk) << "0x40 is under the CRC and was not refreshed";
    EXPECT_TRUE(s.cmosChecksumOk) << "0x40 is outside the PC/AT checksum";
}

TEST(SimCheckValues, SeeChangesOnlyInTheFieldsTheyCover)
{
    SimMachine m = fresh();
    ASSERT_TRUE(simCmosChecksumOk(m.cmos));
    ASSERT_TRUE(simNvramCrcOk(m.cmos));
    struct Case {
        unsigned loc;
        // Whether each check still holds after the change: true means the location is not covered.
        // 0x60, 0xE0 and 0xC5 are covered by neither. 0x9E holds the stored CRC itself in this
        // build, so changing it breaks the match as well.
        bool checksum, crc;
    } cases[] = {
        { 0x10, false, true }, { 0x2D, false, true }, { 0x40, true, false }, { 0x5F, true, false },
        { 0x60, true, true },  { 0x85, true, false }, { 0xA3, true, false }, { 0xD4, true, false },
        { 0xD0, true, false }, { 0xE0, true, true },  { 0xC5, true, true },  { 0x9E, true, false },
    };
    for (const Case &c : cases) {
        uint8_t cmos[256];
        // Starts from the sound CMOS each time; otherwise the changes would add up and a later row
        // would fail for an earlier one's sake.
        std::memcpy(cmos, m.cmos, 256);
        cmos[c.loc] ^= 0x01;
        EXPECT_EQ(simCmosChecksumOk(cmos) != 0, c.checksum) << std::hex << c.loc;
        EXPECT_EQ(simNvramCrcOk(cmos) != 0, c.crc) << std::hex << c.loc;
    }
}

TEST(SimSegment, HoldsAConsistentNvramListAndBcpnvStructure)
{
    SimMachine m = fresh();
    std::vector<uint8_t> seg = segment(m);
    const uint8_t *list = seg.data() + SIM_SEG_NVRAM_LIST;
    ASSERT_EQ(0, std::memcmp(list, "$NVT", 4));
    size_t n = 0;
    // The list has an 8-byte header, then items of three bytes, then the end mark. Five bytes are
    // compared, so the zero after "$TVN" is part of the mark. The limit of 1000 stops the walk if
    // the mark is not there.
    while (std::memcmp(list + 8 + 3 * n, "$TVN", 5) != 0)
        ASSERT_LT(++n, 1000u);
    // Item 262 is read below as the CRC item, so there must be at least 263.
    EXPECT_GE(n, 263u);
    bool areas[8] = {};
    for (size_t i = 0; i < n; i++) {
        const uint8_t *it = list + 8 + 3 * i;
        // The low three bits of an item's first byte are its area, hence eight slots for six
        // expected areas.
        areas[it[0] & 7] = true;
        EXPECT_NE(it[0] & 0x18, 0x18) << "item " << i << " would stop the walk for a key";
    }
    for (int a : { 0, 1, 2, 3, 4, 5 })
        EXPECT_TRUE(areas[a]) << "area " << a;
    const uint8_t *crc = list + 8 + 3 * 262;
    EXPECT_EQ(crc[0] & 0x10, 0) << "the CRC item is not part of the CRC";
    // The top four bits of the third byte hold the width less one, so 15 stands for 16 bits.
    EXPECT_EQ(crc[2] >> 4, 15) << "a 16-bit field";

    auto bcpnv = std::search(seg.begin(), seg.end(), "BCPNV ", "BCPNV " + 6);
    ASSERT_NE(bcpnv, seg.end());
    unsigned area = bcpnv[25] | (bcpnv[26] << 8);
    EXPECT_EQ(area, SIM_SEG_BCPNV_AREA);

    // The whole segment and a window of it agree.
    uint8_t window[16];
    // The window starts four bytes before the list and covers its 8-byte header and the first four
    // item bytes, so it crosses the start of the list.
    simSegmentRead(&m, SIM_SEG_NVRAM_LIST - 4, window, sizeof window);
    EXPECT_EQ(0, std::memcmp(window, seg.data() + SIM_SEG_NVRAM_LIST - 4, sizeof window));
}

TEST(SimSegment, MachineFileAddsItemsAndBreaksTheList)
{
    auto itemCount = [](const std::vector<uint8_t> &seg, bool *terminated) {
        const uint8_t *list = seg.data() + SIM_SEG_NVRAM_LIST;
        size_t n = 0;
        *terminated = false;
        // A list without its end mark must not lead the walk out of the segment. The 5 is the
        // length of the mark, so the comparison below stays inside too.
        while (SIM_SEG_NVRAM_LIST + 8 + 3 * n + 5 <= seg.size()) {
            if (std::memcmp(list + 8 + 3 * n, "$TVN", 5) == 0) {
                *terminated = true;
                break;
            }
            n++;
        }
        return n;
    };
    bool term = false;
    SimMachine m = fresh();
    size_t base = itemCount(segment(m), &term);

    loadMachine(&m, "nvram 18 300 2\n");
    std::vector<uint8_t> seg = segment(m);
    EXPECT_EQ(itemCount(seg, &term), base + 1);
    const uint8_t *last = seg.data() + SIM_SEG_NVRAM_LIST + 8 + 3 * base;
    EXPECT_EQ(last[0], 0x18);
    // The last two bytes form a low-first word with the bit position in its low 12 bits and the
    // width less one above them: position 0x300 and 2 bits give 0x1000 + 0x300 = 0x1300. That is
    // why position 1000 and width 17 are refused in a machine file.
    EXPECT_EQ(last[1] | (last[2] << 8), 0x1300);

    loadMachine(&m, "fault nvram truncate 200\n");
    // Cutting the list short moves the end mark up behind item 199; it does not lose it.
    EXPECT_EQ(itemCount(segment(m), &term), 200u);
    EXPECT_TRUE(term);

    loadMachine(&m, "fault nvram no-terminator\n");
    seg = segment(m);
    itemCount(seg, &term);
    EXPECT_FALSE(term);
    EXPECT_EQ(std::search(seg.begin(), seg.end(), "$TVN", "$TVN" + 4), seg.end());

    loadMachine(&m, "fault nvram missing\nfault bcpnv missing\n");
    seg = segment(m);
    EXPECT_EQ(std::search(seg.begin(), seg.end(), "$NVT", "$NVT" + 4), seg.end());
    EXPECT_EQ(std::search(seg.begin(), seg.end(), "BCPNV ", "BCPNV " + 6), seg.end());
}

TEST(SimHash, EightRequestsGiveTheDocumentedHash)
{
    SimMachine m = fresh();
    // Twelve codes fill all three words of the record, so the last of them is not just padding.
    uint8_t record[12] = { 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19 };
    uint8_t got[8], want[8];
    ASSERT_EQ(hashChain(&m, record, got), 0u);
    simHashPassword(record, want);
    EXPECT_EQ(0, std::memcmp(got, want, 8));

    // The third word takes part: it travels in request 2.
    record[11] = 0x1A;
    ASSERT_EQ(hashChain(&m, record, got), 0u);
    EXPECT_NE(0, std::memcmp(got, want, 8));

    const uint8_t empty[12] = {};
    // A record of zeros goes through the chain like any other and gets no error.
    EXPECT_EQ(hashChain(&m, empty, got), 0u);
}

TEST(SimHash, EveryByteStaysInsideOneToFE)
{
    uint8_t record[12] = {};
    for (uint32_t i = 0; i < 20000; i++) {
        // The record is not cleared between rounds, so values pile up and all twelve places get
        // filled. In round 8 both lines hit place 8: 8 * 131 = 1048 leaves 0x18, and the XOR with
        // 8 >> 3 = 1 makes 0x19.
        record[i % 12] = static_cast<uint8_t>(i * 131u);
        record[(i * 7) % 12] ^= static_cast<uint8_t>(i >> 3);
        uint8_t h[8];
        simHashPassword(record, h);
        for (uint8_t b : h) {
            ASSERT_GE(b, 0x01);
            ASSERT_LE(b, 0xFE);
        }
        uint8_t stored[7];
        simStoredForm(record, 12, stored);
        for (uint8_t b : stored)
            ASSERT_TRUE(b != 0x00 && b != 0xFF);
    }
}

TEST(SimHash, ABrokenChainGetsANonZeroAnswer)
{
    struct Case {
        const char *what;
        // Request 1 carries two words in EBX and ECX, request 2 the third in EBX, and later ones
        // none. So an ECX in request 2 or a word in request 5 breaks the chain, just as a wrong
        // ESI does.
        int at;        // request that goes wrong, 2-8
        uint32_t ebx, ecx;
        int esiDelta;
    } cases[] = {
        { "wrong ESI at request 3", 3, 0, 0, 1 },
        { "wrong ESI at request 8", 8, 0, 0, -1 },
        { "ECX in request 2", 2, 0x20, 5, 0 },
        { "words in request 5", 5, 1, 0, 0 },
    };
    for (const Case &c : cases) {
        SimMachine m = fresh();
        // 0x301E is the codes 1E 30 read as a low-first word.
        SmiAnswer a = smi(&m, smiRegs(SMI_FN_HASH_PAP, 0x301E, 0));
        ASSERT_EQ(a.regs.EAX, 0u);
        // Sends the good requests up to the one before c.at, each with the ESI of the last answer
        // as its token. For c.at = 2 there are none.
        for (int i = 2; i < c.at; i++) {
            a = smi(&m, smiRegs(SMI_FN_HASH_PAP, 0, 0, a.regs.ESI));
            ASSERT_EQ(a.regs.EAX, 0u);
        }
        // The delta is added in unsigned arithmetic, so -1 gives the token less one.
        a = smi(&m, smiRegs(SMI_FN_HASH_PAP, c.ebx, c.ecx, a.regs.ESI + c.esiDelta));
        EXPECT_NE(a.regs.EAX, 0u) << c.what;
        // A chain that went wrong is closed: its next token is refused too.
        SmiAnswer next = smi(&m, smiRegs(SMI_FN_HASH_PAP, 0, 0, a.regs.ESI ? a.regs.ESI : 0x48000001u));
        EXPECT_NE(next.regs.EAX, 0u) << c.what;
        // ...and a new chain works.
        uint8_t rec[12] = { 0x1E, 0x30 }, h[8];
        EXPECT_EQ(hashChain(&m, rec, h), 0u) << c.what;
    }

    SimMachine m = fresh();
    SmiAnswer a = smi(&m, smiRegs(SMI_FN_HASH_PAP, 0x301E, 0));
    // The token is still the right one for request 2, so the refusal can come from the restart
    // alone.
    simMachineRestart(&m);
    a = smi(&m, smiRegs(SMI_FN_HASH_PAP, 0, 0, a.regs.ESI));
    EXPECT_NE(a.regs.EAX, 0u) << "a restart drops the open chain";
}

TEST(SimPassword, InstalledCheckedAndRefusedByBit)
{
    SimMachine m = fresh();
    // Bit 0 is set when no password is installed, the reverse of what one might expect from the
    // request.
    EXPECT_EQ(smi(&m, smiRegs(SMI_FN_PAP_INSTALLED, 0, 0)).regs.EAX & 1u, 1u);
    EXPECT_EQ(smi(&m, smiRegs(SMI_FN_CHECK_PAP, 0x1234, 0x5678)).regs.EAX & 4u, 0u) << "nothing to check";

    loadMachine(&m, "password 1E 30 2E\n");
    EXPECT_EQ(smi(&m, smiRegs(SMI_FN_PAP_INSTALLED, 0, 0)).regs.EAX & 1u, 0u);
    uint8_t rec[12] = { 0x1E, 0x30, 0x2E }, h[8];
    ASSERT_EQ(hashChain(&m, rec, h), 0u);
    EXPECT_EQ(smi(&m, smiRegs(SMI_FN_CHECK_PAP, hashWord(h), hashWord(h + 4))).regs.EAX, 0u);
    // A single changed bit in one hash word is enough for a refusal, reported as bit 4 of EAX.
    EXPECT_EQ(smi(&m, smiRegs(SMI_FN_CHECK_PAP, hashWord(h) ^ 0x100, hashWord(h + 4))).regs.EAX & 4u, 4u);
    // Unhashed codes are not the password.
    EXPECT_EQ(smi(&m, smiRegs(SMI_FN_CHECK_PAP, 0x2E301E, 0)).regs.EAX & 4u, 4u);
}

TEST(SimUpdate, OnePerBootUntilRestart)
{
    SimMachine m = fresh();
    std::vector<uint8_t> image = capturedImage(&m);
    SmiAnswer first = smi(&m, smiRegs(SMI_FN_UPDATE, 0, 0, 0, true), image.data());
    EXPECT_EQ(first.regs.EAX, 0u);
    EXPECT_EQ(first.data, image) << "an ordinary update hands the image back as it came";
    std::vector<uint8_t> changed = image;
    // Image byte 256 is the first byte of the boot sequences, m.secure[0] in the machine, so it
    // shows whether an update was taken.
    changed[256] = 0x04;
    SmiAnswer second = smi(&m, smiRegs(SMI_FN_UPDATE, 0, 0, 0, true), changed.data());
    EXPECT_EQ(second.regs.EAX & 4u, 4u);
    EXPECT_EQ(m.secure[0], image[256]) << "a refused update takes nothing";
    EXPECT_EQ(m.updatesThisBoot, 1u);

    simMachineRestart(&m);
    SmiAnswer again = smi(&m, smiRegs(SMI_FN_UPDATE, 0, 0, 0, true), changed.data());
    EXPECT_EQ(again.regs.EAX, 0u);
    EXPECT_EQ(m.secure[0], 0x04) << "the boot sequences go to the BIOS";
}

TEST(SimUpdate, NeedsTheOldPasswordWhenOneIsInstalled)
{
    SimMachine m = fresh();
    loadMachine(&m, "password 1E 30\n");
    std::vector<uint8_t> image = capturedImage(&m);
    uint8_t rec[12] = { 0x1E, 0x30 }, h[8];
    ASSERT_EQ(hashChain(&m, rec, h), 0u);
    // Neither empty words nor the plain codes will do: an update needs the hash of the installed
    // password in EBX and ECX, as the last call sends it.
    EXPECT_EQ(smi(&m, smiRegs(SMI_FN_UPDATE, 0, 0, 0, true), image.data()).regs.EAX & 4u, 4u);
    EXPECT_EQ(smi(&m, smiRegs(SMI_FN_UPDATE, 0x301E, 0, 0, true), image.data()).regs.EAX & 4u, 4u);
    EXPECT_EQ(m.updatesThisBoot, 0u) << "refused updates do not use up the boot's one";
    EXPECT_EQ(smi(&m, smiRegs(SMI_FN_UPDATE, hashWord(h), hashWord(h + 4), 0, true), image.data()).regs.EAX,
              0u);
}

TEST(SimUpdate, RequestAreaBecomesTheStoredFormInTheAnswerOnly)
{
    struct Case {
        std::vector<uint8_t> codes;
    } cases[] = { { { 0x1E } }, { { 0x1E, 0x30, 0x2E } }, { { 1, 2, 3, 4, 5, 6, 7 } },
                  { { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } } };
    // The stored form is seven bytes whatever the number of codes, so the cases lie below that
    // length, at it and above it.
    for (const Case &c : cases) {
        SimMachine m = fresh();
        std::vector<uint8_t> image = capturedImage(&m);
        putPasswordRequest(image.data(), c.codes);
        SmiAnswer a = smi(&m, smiRegs(SMI_FN_UPDATE, 0, 0, 0, true), image.data());
        ASSERT_EQ(a.regs.EAX, 0u);
        uint8_t stored[7];
        simStoredForm(c.codes.data(), static_cast<uint32_t>(c.codes.size()), stored);
        EXPECT_EQ(0, std::memcmp(a.data.data() + SIM_PAP_LOCATION, stored, 7)) << c.codes.size() << " codes";
        // The twelve request bytes come back as zeros, so the answer does not carry the codes as
        // sent.
        EXPECT_EQ(std::vector<uint8_t>(a.data.begin() + 184, a.data.begin() + 196), std::vector<uint8_t>(12, 0));
        EXPECT_EQ(smi(&m, smiRegs(SMI_FN_PAP_INSTALLED, 0, 0)).regs.EAX & 1u, 1u)
            << "the BIOS does not write CMOS itself";

        // Once the stored form is written (kesta's CMOS writes), the codes open it.
        for (unsigned i = 0; i < 7; i++) {
            uint8_t out;
            ASSERT_EQ(cmosRequest(&m, BIOS_IOCTL_WRITE_CMOS, SIM_PAP_LOCATION + i, a.data[SIM_PAP_LOCATION + i], &out),
                      SIM_OK);
        }
        uint8_t rec[12] = {}, h[8];
        std::memcpy(rec, c.codes.data(), c.codes.size());
        ASSERT_EQ(hashChain(&m, rec, h), 0u);
        EXPECT_EQ(smi(&m, smiRegs(SMI_FN_CHECK_PAP, hashWord(h), hashWord(h + 4))).regs.EAX, 0u);
    }
}

TEST(SimCapture, FillsBootSequencesAndFurtherDataOnly)
{
    SimMachine m = fresh();
    // The filler shows which bytes the capture leaves alone: the first 256 must come back as 0xCC.
    std::vector<uint8_t> image(SECURITY_IMAGE_SIZE, 0xCC);
    SmiAnswer a = smi(&m, smiRegs(SMI_FN_CAPTURE, 0, 0, 0, true), image.data());
    ASSERT_EQ(a.regs.EAX, 0u);
    EXPECT_EQ(std::vector<uint8_t>(a.data.begin(), a.data.begin() + 256), std::vector<uint8_t>(256, 0xCC));
    EXPECT_EQ(0, std::memcmp(a.data.data() + 256, m.secure, SIM_SECURE_SIZE));
    // An update whose further data is zero gets it back, so a CRC over the
    // answer sees what the BIOS holds.
    std::vector<uint8_t> upd(SECURITY_IMAGE_SIZE, 0);
    std::memcpy(upd.data(), m.cmos, 256);
    // Boot sequences are sent as they are and the 101 bytes from 288 (256 + 32) on stay zero, so
    // any data found there in the answer comes from the machine.
    std::memcpy(upd.data() + 256, m.secure, 32);
    SmiAnswer u = smi(&m, smiRegs(SMI_FN_UPDATE, 0, 0, 0, true), upd.data());
    EXPECT_EQ(0, std::memcmp(u.data.data() + 288, m.secure + 32, 101));
}

TEST(SimRequests, RefuseMalformedRequests)
{
    SimMachine m = fresh();
    uint8_t out[SMI_SECURITY_OUT_SIZE];
    uint32_t got = 0;
    CmosRequest wrongPair = { 0x74, 0x77, 0x10, 0, 1 };
    // An index has seven bits; locations from 0x80 up belong to the other port pair.
    CmosRequest highIndex = { 0x74, 0x75, 0x80, 0, 1 };
    CmosRequest count2 = { 0x74, 0x75, 0x10, 0, 2 };
    EXPECT_EQ(simRequest(&m, BIOS_IOCTL_READ_CMOS, &wrongPair, 8, out, 1, &got), SIM_BAD_PARAMETER);
    EXPECT_EQ(simRequest(&m, BIOS_IOCTL_READ_CMOS, &highIndex, 8, out, 1, &got), SIM_BAD_PARAMETER);
    EXPECT_EQ(simRequest(&m, BIOS_IOCTL_WRITE_CMOS, &count2, 8, out, 1, &got), SIM_BAD_PARAMETER);
    EXPECT_EQ(simRequest(&m, BIOS_IOCTL_READ_CMOS, &wrongPair, 7, out, 1, &got), SIM_BAD_PARAMETER);
    EXPECT_EQ(simRequest(&m, BIOS_CTL_CODE(0x928), &wrongPair, 8, out, 1, &got), SIM_BAD_REQUEST);

    // Starts inside the segment, but 0xFFF0 + 0x20 = 0x10010 runs 16 bytes past its 64 KB.
    MemoryReadRequest past = { BIOS_SEGMENT_ADDRESS + 0xFFF0u, 0x20 };
    MemoryReadRequest below = { 0xE0000, 16 };
    EXPECT_EQ(simRequest(&m, BIOS_IOCTL_READ_MEMORY, &past, 8, out, sizeof out, &got), SIM_BAD_PARAMETER);
    EXPECT_EQ(simRequest(&m, BIOS_IOCTL_READ_MEMORY, &below, 8, out, sizeof out, &got), SIM_BAD_PARAMETER);
    // The range itself is good here; the answer just does not fit in the buffer, which gets a
    // status of its own.
    MemoryReadRequest big = { BIOS_SEGMENT_ADDRESS, 1024 };
    EXPECT_EQ(simRequest(&m, BIOS_IOCTL_READ_MEMORY, &big, 8, out, sizeof out, &got), SIM_BUFFER_SMALL);

    SmiBuffer sec = smiRegs(SMI_FN_CAPTURE, 0, 0, 0, true);
    EXPECT_EQ(simRequest(&m, BIOS_IOCTL_SMI, &sec, SMI_HEADER_SIZE, out, sizeof out, &got), SIM_BAD_PARAMETER)
        << "a security request without its data area";
    SmiBuffer port = smiRegs(SMI_FN_PAP_INSTALLED, 0, 0);
    port.EDX = 0xB3;
    EXPECT_EQ(simRequest(&m, BIOS_IOCTL_SMI, &port, SMI_HEADER_SIZE, out, sizeof out, &got), SIM_BAD_PARAMETER);
    // A well-formed request for an unknown function is answered through EAX, where the caller has
    // to look for it.
    SmiBuffer unknown = smiRegs(0x42, 0, 0);
    EXPECT_EQ(smi(&m, unknown).regs.EAX, SIM_SMI_UNSUPPORTED);
}

TEST(SimRequests, SmbiosTypeZeroCarriesTheVersionString)
{
    SimMachine m = fresh();
    uint8_t in[SMBIOS_BUFFER_SIZE] = { 0, 1 }, out[SMBIOS_BUFFER_SIZE] = {};
    uint32_t got = 0;
    ASSERT_EQ(simRequest(&m, BIOS_IOCTL_GET_SMBIOS, in, sizeof in, out, sizeof out, &got), SIM_OK);
    ASSERT_GT(got, out[1]);
    EXPECT_EQ(out[0], 0);
    // Byte 1 of an SMBIOS structure is the length of its fixed part, and the strings follow
    // directly after it.
    const char *s = reinterpret_cast<const char *>(out + out[1]);
    // Byte 5 of a type 0 structure is the number of the version string, counted from 1. Number 2
    // means stepping over one string and its zero.
    for (int k = 1; k < out[5]; k++)
        s += std::strlen(s) + 1;
    EXPECT_GT(std::strlen(s), 9u);
    EXPECT_EQ(std::string(s, 2), "7Q");
    EXPECT_EQ(out[got - 1], 0);
    EXPECT_EQ(out[got - 2], 0) << "the string set ends with an extra zero";

    loadMachine(&m, "fault smbios-empty\n");
    // A value the call must overwrite: the empty answer is a success with length 0, not an
    // untouched count.
    got = 99;
    EXPECT_EQ(simRequest(&m, BIOS_IOCTL_GET_SMBIOS, in, sizeof in, out, sizeof out, &got), SIM_OK);
    EXPECT_EQ(got, 0u);
}

TEST(SimFaults, RefuseTheNthRequestOfAKind)
{
    struct Case {
        const char *line;
        unsigned code;   // request code sent, or SMI function when smiFn
        bool smiFn;
        // One entry per request sent. The first number in the fault line is the first request
        // refused and the second how many are, one if left out and without end if 0. So "2 2"
        // refuses requests 2 and 3.
        std::vector<bool> refused;
    } cases[] = {
        { "fault refuse read-cmos 3\n", BIOS_IOCTL_READ_CMOS, false, { false, false, true, false } },
        { "fault refuse 0x9C402498 2 2\n", BIOS_IOCTL_READ_CMOS, false, { false, true, true, false } },
        { "fault refuse read-cmos 2 0\n", BIOS_IOCTL_READ_CMOS, false, { false, true, true, true } },
        { "fault refuse write-cmos 1\n", BIOS_IOCTL_READ_CMOS, false, { false, false } },
        { "fault refuse-smi 83 2\n", SMI_FN_HASH_PAP, true, { false, true, false } },
        { "fault refuse-smi 05 1\n", SMI_FN_PAP_INSTALLED, true, { false, false } },
        { "fault refuse smi 2\n", SMI_FN_PAP_INSTALLED, true, { false, true, false } },
    };
    for (const Case &c : cases) {
        SimMachine m = fresh();
        loadMachine(&m, c.line);
        for (size_t i = 0; i < c.refused.size(); i++) {
            SimStatus st;
            if (c.smiFn) {
                st = smi(&m, smiRegs(c.code, 0, 0)).status;
            } else {
                uint8_t out;
                st = cmosRequest(&m, c.code, 0x10, 0, &out);
            }
            // Looks at the status alone. The hash requests here do not form a proper chain, but
            // what they get in EAX plays no part.
            EXPECT_EQ(st == SIM_REFUSED, c.refused[i]) << c.line << " request " << i + 1;
        }
    }
}

TEST(SimFaults, FailTheWriteOfOneLocation)
{
    SimMachine m = fresh();
    loadMachine(&m, "fault cmos-write 85\n");
    uint8_t out, before = m.cmos[0x85];
    EXPECT_EQ(cmosRequest(&m, BIOS_IOCTL_WRITE_CMOS, 0x84, 0x77, &out), SIM_OK);
    EXPECT_EQ(cmosRequest(&m, BIOS_IOCTL_WRITE_CMOS, 0x85, 0x77, &out), SIM_REFUSED);
    EXPECT_EQ(cmosRequest(&m, BIOS_IOCTL_WRITE_CMOS, 0x85, 0x77, &out), SIM_REFUSED) << "every time";
    EXPECT_EQ(cmosRequest(&m, BIOS_IOCTL_READ_CMOS, 0x85, 0, &out), SIM_OK);
    EXPECT_EQ(out, before);
    EXPECT_EQ(m.cmos[0x84], 0x77);
    // Refused writes are not counted, which leaves the one to 0x84.
    EXPECT_EQ(m.cmosWrites, 1u);
}

// What each simulated build keeps where; everything else is the same.
TEST(SimBuilds, EachKeepsItsPasswordsAndCrcFieldWhereItsMapSays)
{
    struct Case {
        const char *line;
        const char *version;
        unsigned pap, pop, crcField;
    } cases[] = {
        { "", "7QKT24AUS-1.07", 0xE0, 0xE8, 0x9E },
        { "build 7Q\n", "7QKT24AUS-1.07", 0xE0, 0xE8, 0x9E },
        { "build 8R\n", "8RMX31AUS-2.03", 0xF0, 0xC8, 0x7C },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        SimMachine m;
        // The build line has to stand first, so the case's line goes in front of the passwords.
        // The empty one shows which build is taken by default.
        std::string text = std::string(c.line) + "password 1E 30\nuserpassword 2D 1E\n";
        ASSERT_EQ(simMachineParse(&m, text.data(), text.size()), 0);
        EXPECT_STREQ(m.biosVersion, c.version);
        EXPECT_EQ(simPapLocation(&m), c.pap);
        EXPECT_EQ(simPopLocation(&m), c.pop);
        const uint8_t codes[2] = { 0x1E, 0x30 };
        uint8_t stored[7];
        simStoredForm(codes, 2, stored);
        EXPECT_EQ(0, std::memcmp(m.cmos + c.pap, stored, 7));
        EXPECT_EQ(m.cmos[c.pop], 0x2D);
        EXPECT_EQ(smi(&m, smiRegs(SMI_FN_PAP_INSTALLED, 0, 0)).regs.EAX & 1u, 0u);

        // The fixed points: the PC/AT checksum, the check word over
        // 0x80-0x97, and item 262 as the CRC item, its field the build's.
        EXPECT_TRUE(simCmosChecksumOk(m.cmos));
        EXPECT_EQ(simNvramCrc(&m, m.cmos), simNvramCrcStored(&m, m.cmos));
        // The CRC is stored low byte first, at a location that depends on the build.
        EXPECT_EQ(simNvramCrcStored(&m, m.cmos), m.cmos[c.crcField] | (m.cmos[c.crcField + 1] << 8));
        uint8_t items[SIM_MAX_ITEMS][3];
        // Must hold before the CRC item is indexed below, or the array would be read where nothing
        // was filled in.
        ASSERT_GT(simNvramItems(&m, items, SIM_MAX_ITEMS), SIM_CRC_ITEM);
        // The low 12 bits are a bit position, and a non-zero area adds 0x80 to the byte it falls
        // in. For 0x9E that is position 0xF0 with such an area: 0xF0 / 8 = 0x1E, plus 0x80. For
        // 0x7C it is 0x3E0 in area 0.
        unsigned pos = (items[SIM_CRC_ITEM][1] | (items[SIM_CRC_ITEM][2] << 8)) & 0x0FFF;
        EXPECT_EQ(pos / 8 + ((items[SIM_CRC_ITEM][0] & 7) ? 0x80 : 0), c.crcField);
        SimMachine before = m;
        // 0x80 is under the check word kept at 0x98 and 0x99, high byte first, so a refresh after
        // this change must give another word.
        m.cmos[0x80] ^= 1;
        simRefreshChecks(&m);
        EXPECT_NE(m.cmos[0x98] << 8 | m.cmos[0x99], before.cmos[0x98] << 8 | before.cmos[0x99]);

        // Password material lies outside the CRC.
        uint8_t cmos[256];
        std::memcpy(cmos, m.cmos, 256);
        // Offsets 3 and 6 both lie inside the seven-byte password fields. The change is made in a
        // copy, so the machine keeps its passwords for the update below.
        cmos[c.pap + 3] ^= 0x10;
        cmos[c.pop + 6] ^= 0x10;
        EXPECT_EQ(simNvramCrc(&m, cmos), simNvramCrc(&m, m.cmos));

        // A new-password request in 184-195 comes back as the stored form
        // at the build's location.
        simMachineRestart(&m);
        uint8_t rec[12] = { 0x1E, 0x30 }, h[8];
        // The machine has a password, so the update must carry the hash of the old codes, not of
        // the new ones.
        ASSERT_EQ(hashChain(&m, rec, h), 0u);
        std::vector<uint8_t> image = capturedImage(&m);
        const std::vector<uint8_t> next = { 0x2D, 0x2D, 0x2D };
        putPasswordRequest(image.data(), next);
        SmiAnswer a = smi(&m, smiRegs(SMI_FN_UPDATE, hashWord(h), hashWord(h + 4), 0, true), image.data());
        ASSERT_EQ(a.regs.EAX, 0u);
        simStoredForm(next.data(), 3, stored);
        EXPECT_EQ(0, std::memcmp(a.data.data() + c.pap, stored, 7));
    }
}

TEST(SimBuilds, TheBuildLineComesFirstAndNamesAKnownBuild)
{
    struct Case {
        // Comments, blank lines and a carriage return do not count as coming first, but a bios
        // line or an earlier build line does.
        const char *text;
        int line;
    } cases[] = {
        { "# an 8R machine\n\nbuild 8R\r\nbios 8RMX32AUS-2.10\n", 0 },
        { "bios 8RMX31AUS-2.03\nbuild 8R\n", 2 },
        { "build 8R\nbuild 7Q\n", 2 },
        { "build 9Z\n", 1 },
        { "build 8R extra\n", 1 },
        { "build\n", 1 },
    };
    for (const Case &c : cases) {
        SimMachine m = fresh();
        EXPECT_EQ(simMachineParse(&m, c.text, std::strlen(c.text)), c.line) << c.text;
    }
    SimMachine m = fresh();
    // The bios line changes the version string alone; the locations still follow the build, as
    // 0xF0 below shows.
    const char *text = "build 8R\nbios 8RMX32AUS-2.10\n";
    ASSERT_EQ(simMachineParse(&m, text, std::strlen(text)), 0);
    EXPECT_STREQ(m.biosVersion, "8RMX32AUS-2.10");
    EXPECT_EQ(simPapLocation(&m), 0xF0u);
}
