// SMI requests: what goes on the wire, what comes back, and the verbose
// listing around them.
#include <gtest/gtest.h>
#include <string.h>

#include "fake_bios.h"
#include "output_capture.h"

namespace {

// Lays out the 31 header bytes a request must carry: little-endian words at 0, 4, 8, 12 and 16, a
// flag byte at 25 and the data size at 26 to 29. Bytes not set here stay zero, so comparing the
// whole vector also proves that the request leaves no stray value in them.
std::vector<uint8_t> smiHeader(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t esi,
                               uint8_t outFlag, uint32_t size)
{
    std::vector<uint8_t> b(31, 0);
    putLe32(&b[0], eax);
    putLe32(&b[4], ebx);
    putLe32(&b[8], ecx);
    putLe32(&b[12], 0xB2);
    putLe32(&b[16], esi);
    b[25] = outFlag;
    putLe32(&b[26], size);
    return b;
}

TEST(UnbufferedSmi, SendsTheRegisterBlockAndReturnsTheAnswersEax)
{
    // The function number lands in the second byte of EAX: 0x05 gives 0x534D0020 + 0x500 =
    // 0x534D0520. 0x83 has its top bit set, so a sign-extended number would borrow from the upper
    // half and give 0x534C8320 instead of 0x534D8320.
    struct Case {
        uint8_t fn;
        uint32_t ebx, ecx;
    } cases[] = { { 0x03, 0, 0 }, { 0x05, 0x11223344u, 0x55667788u }, { 0x83, 0xFFFFFFFFu, 1 } };
    for (const Case &c : cases) {
        FakeBios bios;
        bios.smi = [](const std::vector<uint8_t> &, uint8_t *out, uint32_t) {
            putLe32(out, 0x00C0FFEEu);
        };
        EXPECT_EQ(Unbuffered_SMI(c.ebx, c.ecx, c.fn), 0x00C0FFEEu);
        ASSERT_EQ(bios.requests.size(), 1u);
        const Request &r = bios.requests[0];
        EXPECT_EQ(r.code, 0x9C402490u);
        EXPECT_EQ(r.outLen, 31u);
        EXPECT_EQ(r.in, smiHeader(0x534D0020u + c.fn * 256u, c.ebx, c.ecx, 0, 0, 0))
            << "function " << (int)c.fn;
    }
}

TEST(SecuritySmi, SendsHeaderAndBlockAndTakesTheAnswersBlockWhateverItsResult)
{
    struct Case {
        const char *name;
        uint32_t (*call)(uint8_t *, const uint8_t *);
        uint8_t fn;
        uint32_t eax;
    } cases[] = {
        { "capture", Request_PAP, 0x08, 0 },
        { "update", Request_Update, 0x04, 0 },
        { "refused update", Request_Update, 0x04, 4 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBios bios;
        uint32_t eax = c.eax;
        // Answers with the complement of each data byte it was sent. The answer then differs from
        // the request in each position, so a block left unchanged cannot pass for a taken answer.
        bios.smi = [eax](const std::vector<uint8_t> &in, uint8_t *out, uint32_t outLen) {
            putLe32(out, eax);
            for (uint32_t i = 31; i < 31 + 389 && i < outLen; i++)
                out[i] = (uint8_t)~in[i];
        };
        uint8_t block[389];
        for (int i = 0; i < 389; i++)
            block[i] = (uint8_t)(i * 7);
        uint8_t record[12] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
        EXPECT_EQ(c.call(block, record), c.eax);
        ASSERT_EQ(bios.requests.size(), 1u);
        const Request &r = bios.requests[0];
        EXPECT_EQ(r.code, 0x9C402490u);
        // The request is 31 + 389 = 420 bytes long, and the answer buffer has one byte more.
        EXPECT_EQ(r.outLen, 421u);
        ASSERT_EQ(r.in.size(), 420u);
        // The third record word is not sent.
        std::vector<uint8_t> head(r.in.begin(), r.in.begin() + 31);
        // The record's first eight bytes travel as two little-endian words: 1, 2, 3, 4 become EBX
        // 0x04030201, and 5 to 8 become ECX 0x08070605.
        EXPECT_EQ(head, smiHeader(0x534D0020u + c.fn * 256u, 0x04030201u, 0x08070605u, 0, 3, 389));
        for (int i = 0; i < 389; i++) {
            ASSERT_EQ(r.in[31 + i], (uint8_t)(i * 7)) << "sent byte " << i;
            // This holds for the case with result 4 too: a non-zero result goes back to the
            // caller, yet the answer's data still replaces the block.
            ASSERT_EQ(block[i], (uint8_t)~(uint8_t)(i * 7)) << "answer byte " << i;
        }
    }
}

TEST(SmiRequests, ARefusedRequestGivesNoAnswerAndLeavesTheBlock)
{
    FakeBios bios;
    bios.refuseCode = BIOS_IOCTL_SMI;
    EXPECT_EQ(Unbuffered_SMI(1, 2, 0x05), 0x80000000u);
    // The query reports an installed password by a clear bit 0. 0x80000000 has that bit clear, so
    // a caller that tests this bit alone treats a failed query as a machine with a password, not
    // as an open one.
    uint32_t installed = isPAPinst();
    EXPECT_EQ(installed, 0x80000000u);
    EXPECT_EQ(installed & 1u, 0u) << "a refused query must count as installed";
    uint8_t record[12] = { 0x1E, 0x30 };
    EXPECT_EQ(ChkPAP(record) & 4u, 0u);
    uint8_t block[389], before[389];
    memset(block, 0x5A, sizeof block);
    memcpy(before, block, sizeof block);
    EXPECT_EQ(Request_Update(block, record), 0x80000000u);
    EXPECT_EQ(Request_PAP(block, record), 0x80000000u);
    EXPECT_EQ(memcmp(block, before, sizeof block), 0);
}

// The length the driver reports decides, not what the buffer holds. An unbuffered answer needs its
// 31 header bytes. A security answer needs 31 + 389 = 420, so 419 is refused, while 420 and 421
// both pass because the spare last byte may be missing.
TEST(SmiRequests, AnAnswerShorterThanItsBufferIsNoAnswer)
{
    struct Case {
        const char *name;
        bool security;
        int returned;
        uint32_t result;
    } cases[] = {
        { "unbuffered, nothing back", false, 0, 0x80000000u },
        { "unbuffered, registers cut", false, 30, 0x80000000u },
        { "unbuffered, whole answer", false, 31, 0x0Cu },
        { "security, registers only", true, 31, 0x80000000u },
        { "security, data area cut", true, 419, 0x80000000u },
        { "security, whole answer", true, 420, 0x0Cu },
        { "security, answer with its spare byte", true, 421, 0x0Cu },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBios bios;
        bios.smiReturned = c.returned;
        bios.smi = [](const std::vector<uint8_t> &in, uint8_t *out, uint32_t outLen) {
            putLe32(out, 0x0C);
            for (uint32_t i = 31; i < in.size() && i < outLen; i++)
                out[i] = 0xA7;
        };
        uint8_t block[389], before[389];
        for (int i = 0; i < 389; i++)
            block[i] = (uint8_t)(i + 1);
        memcpy(before, block, sizeof block);
        uint8_t record[12] = {};
        if (c.security) {
            EXPECT_EQ(Request_PAP(block, record), c.result);
            // When the answer is taken, each byte must be 0xA7; otherwise each must keep its old
            // value, so a cut answer may not be copied even in part.
            bool taken = c.result != 0x80000000u;
            for (int i = 0; i < 389; i++)
                ASSERT_EQ(block[i], taken ? 0xA7 : before[i]) << "byte " << i;
        } else {
            EXPECT_EQ(ChkPAP(record), c.result);
        }
    }
    // The hash stops at a short answer and keeps the record.
    FakeBios bios;
    bios.smiReturned = 16;
    uint8_t record[12] = { 0x1E, 0x30 }, before[12];
    memcpy(before, record, sizeof record);
    EXPECT_NE(HashPAP(record), 0u);
    // The hash gives up after this one request instead of going on with registers it did not
    // receive in full.
    EXPECT_EQ(bios.requests.size(), 1u);
    EXPECT_EQ(memcmp(record, before, sizeof record), 0);
}

TEST(SmiVerbose, UnbufferedRequestListsRegistersDriverCallAndAnswer)
{
    FakeBios bios;
    // Writes EAX and ESI alone. The other registers in the answer's listing, such as EDX 000000b2,
    // match the request.
    bios.smi = [](const std::vector<uint8_t> &, uint8_t *out, uint32_t) {
        putLe32(out, 1);
        putLe32(out + 16, 0xABCD);
    };
    biosSetVerbose(1);
    OutputCapture cap;
    isPAPinst();
    std::vector<std::string> lines = splitLines(cap.text());
    expectLines(lines, 0,
                { " in  isPAPinst...", "Pap part 1 ==> 00000000", "Pap part 2 ==> 00000000",
                  "Unbuffered SMI input buffer:", "EAX: 534d0320", "EBX: 00000000",
                  "ECX: 00000000", "EDX: 000000b2", "EDI: 00000000", "ESI: 00000000",
                  "InputBuffer Flag: 0", "OutputBuffer Flag: 0", "Buffer Size: 0", "RC: 0",
                  "Calling Driver with: ", "  handle==> 00001234", "  IoctlCode==> 9c402490",
                  "  Input Buffer==>  <ptr>", "  InDataLength ==>0000001f",
                  "  OutputBuffer ==> <ptr>", "  OutputDataLength ==> 0000001f",
                  "Read IOCTL result: 1", "Error Code ==> 00000000",
                  "Unbuffered SMI output buffer:", "EAX: 00000001", "EBX: 00000000",
                  "ECX: 00000000", "EDX: 000000b2", "EDI: 00000000", "ESI: 0000abcd",
                  "InputBuffer Flag: 0", "OutputBuffer Flag: 0", "Buffer Size: 0", "RC: 0",
                  "Return:  00000001 " });
    EXPECT_EQ(lines.size(), 35u);
}

// Accepts lines built of groups of two characters and a space. The two characters are not checked,
// so masked bytes, printed as two asterisks, count as data too.
bool isDataLine(const std::string &l)
{
    if (l.empty() || l.size() % 3 != 0)
        return false;
    for (size_t i = 2; i < l.size(); i += 3)
        if (l[i] != ' ')
            return false;
    return true;
}

// The data lines that follow "SMI data address:" after the given header.
std::vector<std::string> dataLinesAfter(const std::vector<std::string> &lines,
                                        const std::string &header)
{
    // When the header is missing, indexOf gives the number of lines; both loops then end at once
    // and the result is empty, which the callers' size checks report.
    size_t at = indexOf(lines, header);
    std::vector<std::string> data;
    size_t i = at + 1;
    while (i < lines.size() && lines[i].rfind("SMI data address: ", 0) != 0)
        i++;
    for (i++; i < lines.size() && isDataLine(lines[i]); i++)
        data.push_back(lines[i]);
    return data;
}

TEST(SmiVerbose, SecurityDumpShowsTheDataAreaInSixteensAndHidesThePasswordBytes)
{
    FakeBios bios;
    biosSetVerbose(1);
    // The program names where its BIOS build keeps password material.
    const BiosLocationRange secrets[] = { { 0xE0, 0xE6 }, { 0xE8, 0xEE }, { 0x1FF, 0x2FF } };
    biosSetSecretLocations(secrets, 3);
    uint8_t block[389];
    for (int i = 0; i < 389; i++)
        block[i] = (uint8_t)i;
    uint8_t record[12] = {};
    OutputCapture cap;
    Request_Update(block, record);
    std::vector<std::string> lines = splitLines(cap.text());

    EXPECT_EQ(lines[0], " Security SMI...");
    EXPECT_EQ(lines[4].rfind("bsmi Security_SMI input buffer address: ", 0), 0u);
    EXPECT_EQ(lines[5], "Buffer contents:");
    // Numbers in the listing are hexadecimal: 0x185 is 389, 0x1a4 is 420 and 0x1a5 is 421.
    EXPECT_EQ(indexOf(lines, "Buffer Size: 185"), 14u);
    EXPECT_NE(indexOf(lines, "  InDataLength ==>000001a4"), lines.size());
    EXPECT_NE(indexOf(lines, "  OutputDataLength ==> 000001a5"), lines.size());
    EXPECT_EQ(lines.back(), "Security SMI return:  00000000 ");

    std::vector<std::string> data = dataLinesAfter(lines, "Security_SMI input buffer:");
    // 389 bytes make 24 lines of 16 and a last one of 5.
    ASSERT_EQ(data.size(), 25u);
    std::string all;
    for (size_t i = 0; i < data.size(); i++) {
        EXPECT_EQ(data[i].size(), (i < 24 ? 16u : 5u) * 3) << "line " << i;
        all += data[i];
    }
    // Offsets 0xB8 to 0xC3 are hidden although no range names them; the ranges add 0xE0 to 0xE6
    // and 0xE8 to 0xEE. 0xE7 lies between two ranges and must show, so a bound that is off by one
    // there would fail here.
    for (int i = 0; i < 389; i++) {
        char want[4];
        if ((i >= 0xB8 && i <= 0xC3) || (i >= 0xE0 && i <= 0xEE && i != 0xE7))
            snprintf(want, sizeof want, "** ");
        else
            snprintf(want, sizeof want, "%2.2x ", i & 0xFF);
        ASSERT_EQ(all.substr(i * 3, 3), want) << "byte " << i;
    }
    // The answer and the dump made before the copy have the same shape.
    EXPECT_EQ(dataLinesAfter(lines, "Security_SMI output buffer:").size(), 25u);
    EXPECT_EQ(dataLinesAfter(lines, "Buffer contents:").size(), 25u);
    EXPECT_TRUE(biosIsSecretLocation(0xEE));
    EXPECT_FALSE(biosIsSecretLocation(0xEF));
    EXPECT_FALSE(biosIsSecretLocation(0x1FF)) << "only CMOS locations";
    // The ranges are library state that outlives this test, so they are emptied again for the
    // tests after it.
    biosSetSecretLocations(nullptr, 0);
    EXPECT_FALSE(biosIsSecretLocation(0xE0));
}

TEST(SmiVerbose, AnAnswerClaimingMoreDataThanItsBufferIsDumpedOnlyAsFarAsTheBuffer)
{
    FakeBios bios;
    // The size field claims 65535 data bytes, but the answer buffer ends with its 31-byte header.
    // The listing repeats the claim and then prints no data: the return line follows the address
    // line directly.
    bios.smi = [](const std::vector<uint8_t> &, uint8_t *out, uint32_t) { putLe32(out + 26, 0xFFFF); };
    biosSetVerbose(1);
    OutputCapture cap;
    isPAPinst();
    std::vector<std::string> lines = splitLines(cap.text());
    size_t out = indexOf(lines, "Unbuffered SMI output buffer:");
    ASSERT_LT(out + 10, lines.size());
    EXPECT_EQ(lines[out + 9], "Buffer Size: ffff");
    EXPECT_EQ(lines[out + 11].rfind("SMI data address: ", 0), 0u);
    EXPECT_EQ(lines[out + 12], "Return:  00000000 ");
}

} // namespace
