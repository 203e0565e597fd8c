// Administrator password operations: the hash chain, the stored form, and
// that no verbose line gives a password away.
#include <gtest/gtest.h>
#include <string.h>

#include <regex>

#include "fake_bios.h"
#include "output_capture.h"

namespace {

// In memory this word is 20 83 4D 53; the second byte, 0x83, is what the secrecy test looks at to
// tell hash requests from others.
const uint32_t HASH_EAX = 0x534D8320u;

// Answers each hash request with ESI 0x100 + its number and, at the end,
// the hash words.
void answerHash(FakeBios &bios, uint32_t hashLo, uint32_t hashHi)
{
    // The count sits behind a shared pointer because std::function copies the lambda, and tests
    // below copy the callback again; the copies must go on with one count.
    auto n = std::make_shared<uint32_t>(0);
    bios.smi = [n, hashLo, hashHi](const std::vector<uint8_t> &, uint8_t *out, uint32_t) {
        ++*n;
        putLe32(out + 16, 0x100 + *n);
        // Answers 1 to 7 return marked filler such as 0xDEAD0001 here, so a hash taken from an
        // early answer, or filler sent on in the next request, shows up as a wrong value.
        putLe32(out + 4, *n == 8 ? hashLo : 0xDEAD0000u + *n);
        putLe32(out + 8, *n == 8 ? hashHi : 0xBEEF0000u + *n);
    };
}

// A hash is a chain of eight SMI requests. The first carries record words 0 and 1 in EBX and ECX,
// the second carries word 2 in EBX, and the other six carry zeros there; what links them is ESI,
// which each answer sets for the next request. The eighth answer replaces the first two record
// words.
TEST(HashPap, EightRequestsCarryTheRecordAndTheEsiChainAndTheLastAnswerIsTheHash)
{
    struct Case {
        const char *name;
        uint8_t record[12];
    } cases[] = {
        { "password", { 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0, 0x44, 0x55, 0x66, 0x77 } },
        { "empty password", {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBios bios;
        answerHash(bios, 0x9D8C7B6Au, 0x5F4E3D2Cu);
        uint8_t record[13];
        memcpy(record, c.record, 12);
        record[12] = 0xEE;
        EXPECT_EQ(HashPAP(record), 0u);

        ASSERT_EQ(bios.requests.size(), 8u);
        uint32_t w0 = le32(c.record), w1 = le32(c.record + 4), w2 = le32(c.record + 8);
        for (uint32_t i = 0; i < 8; i++) {
            const Request &r = bios.requests[i];
            SCOPED_TRACE("request " + std::to_string(i + 1));
            EXPECT_EQ(r.code, BIOS_IOCTL_SMI);
            ASSERT_EQ(r.in.size(), 31u);
            EXPECT_EQ(r.outLen, 31u);
            EXPECT_EQ(le32(r.in, 0), HASH_EAX);
            EXPECT_EQ(le32(r.in, 4), i == 0 ? w0 : i == 1 ? w2 : 0u);
            EXPECT_EQ(le32(r.in, 8), i == 0 ? w1 : 0u);
            EXPECT_EQ(le32(r.in, 12), 0xB2u);
            // ESI starts at 0; request 2 (i = 1) must send back the 0x101 that answer 1 gave.
            EXPECT_EQ(le32(r.in, 16), i == 0 ? 0u : 0x100 + i);
            EXPECT_EQ(le32(r.in, 20), 0u);
            EXPECT_EQ(le32(r.in, 26), 0u);
            // The first six words end at byte 23 and one more covers 26 to 29, which leaves these
            // three of the 31 bytes to check singly.
            EXPECT_EQ(r.in[24] | r.in[25] | r.in[30], 0);
        }
        EXPECT_EQ(le32(record), 0x9D8C7B6Au);
        EXPECT_EQ(le32(record + 4), 0x5F4E3D2Cu);
        EXPECT_EQ(le32(record + 8), w2) << "third word stays";
        EXPECT_EQ(record[12], 0xEE) << "only 12 bytes take part";
    }
}

// A failure midway must hand back the status, send nothing further and leave the record as it was,
// so the record holds either the full hash or the input.
TEST(HashPap, AFailedRequestStopsTheHashAndLeavesTheRecord)
{
    struct Case {
        const char *name;
        uint32_t failAt; // 1-based request number
        bool refused;    // by the driver; else the BIOS answers EAX 0x86
        uint32_t status;
    } cases[] = {
        { "BIOS error on request 1", 1, false, 0x86 },
        { "BIOS error on request 5", 5, false, 0x86 },
        { "BIOS error on request 8", 8, false, 0x86 },
        { "driver refuses request 1", 1, true, 0x80000000u },
        { "driver refuses request 8", 8, true, 0x80000000u },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBios bios;
        answerHash(bios, 1, 2);
        if (c.refused) {
            bios.refuseAt = (int)c.failAt - 1;
        } else {
            auto inner = bios.smi;
            auto n = std::make_shared<uint32_t>(0);
            uint32_t failAt = c.failAt;
            bios.smi = [inner, n, failAt](const std::vector<uint8_t> &in, uint8_t *out, uint32_t len) {
                // The usual answer is filled in first and then EAX alone is turned into an error,
                // so the status word by itself has to stop the chain.
                inner(in, out, len);
                if (++*n == failAt)
                    putLe32(out, 0x86);
            };
        }
        uint8_t record[12] = { 0x10, 0x11, 0x12 }, before[12];
        memcpy(before, record, 12);
        EXPECT_EQ(HashPAP(record), c.status);
        EXPECT_EQ(bios.requests.size(), c.failAt);
        EXPECT_EQ(memcmp(record, before, 12), 0);
    }
}

// Another program's chain, begun in the middle of ours, makes the BIOS
// drop ours (0x8301): the hash starts again once, from request 1.
TEST(HashPap, AChainAnotherBrokeIsTriedOnceMore)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> broken; // 1-based requests answered 0x8301
        uint32_t status;
        size_t requests;
    } cases[] = {
        { "broken at request 4, whole the second time", { 4 }, 0, 4 + 8 },
        { "broken at request 1", { 1 }, 0, 1 + 8 },
        { "broken in both chains", { 3, 9 }, 0x8301, 3 + 6 },
        { "another status is not retried", {}, 0x86, 5 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBios bios;
        auto n = std::make_shared<uint32_t>(0);
        std::vector<uint32_t> broken = c.broken;
        bool other = c.broken.empty();
        // Each chain answers as answerHash does, counting from its own start.
        auto inChain = std::make_shared<uint32_t>(0);
        bios.smi = [n, inChain, broken, other](const std::vector<uint8_t> &in, uint8_t *out, uint32_t) {
            ++*n;
            *inChain = le32(in, 16) == 0 ? 1 : *inChain + 1;
            putLe32(out + 16, 0x100 + *inChain);
            putLe32(out + 4, *inChain == 8 ? 0x11223344u : 0);
            putLe32(out + 8, *inChain == 8 ? 0x55667788u : 0);
            for (uint32_t b : broken)
                if (b == *n)
                    putLe32(out, 0x8301);
            if (other && *n == 5)
                putLe32(out, 0x86);
        };
        uint8_t record[12] = { 0x1E, 0x30, 0x2E }, before[12];
        memcpy(before, record, 12);
        EXPECT_EQ(HashPAP(record), c.status);
        ASSERT_EQ(bios.requests.size(), c.requests);
        if (c.status == 0) {
            EXPECT_EQ(le32(record), 0x11223344u);
            EXPECT_EQ(le32(record + 4), 0x55667788u);
            // The second chain starts over with the record's own words.
            const Request &restart = bios.requests[c.requests - 8];
            EXPECT_EQ(le32(restart.in, 4), le32(before));
            EXPECT_EQ(le32(restart.in, 16), 0u);
        } else {
            EXPECT_EQ(memcmp(record, before, 12), 0);
        }
    }
}

TEST(PapQueries, IsPapInstAndChkPapUseTheirFunctionsAndReturnTheAnswer)
{
    FakeBios bios;
    bios.smi = [](const std::vector<uint8_t> &in, uint8_t *out, uint32_t) {
        putLe32(out, in[1] == 0x03 ? 1u : 4u);
    };
    uint8_t record[12] = { 0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4, 0xC1, 0xC2, 0xC3, 0xC4 };
    EXPECT_EQ(isPAPinst(), 1u);
    EXPECT_EQ(ChkPAP(record), 4u);
    ASSERT_EQ(bios.requests.size(), 2u);
    EXPECT_EQ(le32(bios.requests[0].in, 0), 0x534D0320u);
    EXPECT_EQ(le32(bios.requests[0].in, 4) | le32(bios.requests[0].in, 8), 0u);
    EXPECT_EQ(le32(bios.requests[1].in, 0), 0x534D0520u);
    EXPECT_EQ(le32(bios.requests[1].in, 4), 0xA4A3A2A1u);
    EXPECT_EQ(le32(bios.requests[1].in, 8), 0xB4B3B2B1u);
}

// Each byte before the first zero has its nibbles swapped and its bits inverted: 0x12 becomes
// 0x21, then 0xDE. From that zero to position 6 the expected bytes are 0xFF, and positions 7 and
// up keep their content unless no zero came before them, as with twelve full bytes. With a count
// of 4 the padding ends at 4 bytes.
TEST(FlipNibbles, TurnsBytesUpToTheFirstZeroAndPadsTheStoredFormToSeven)
{
    struct Case {
        const char *name;
        int count;
        std::vector<uint8_t> in, out;
    } cases[] = {
        { "seven bytes, nothing filled", 12,
          { 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0, 0, 0, 0, 0 },
          { 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0 } },
        { "zero at position 1 loses position 2", 12,
          { 0x12, 0x00, 0x34, 0, 0, 0, 0, 7, 8, 9, 10, 11 },
          { 0xDE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 7, 8, 9, 10, 11 } },
        { "twelve bytes", 12,
          { 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34 },
          { 0xDE, 0xBC, 0xDE, 0xBC, 0xDE, 0xBC, 0xDE, 0xBC, 0xDE, 0xBC, 0xDE, 0xBC } },
        { "three bytes of thirteen", 13,
          { 0x1E, 0x30, 0x2E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
          { 0x1E, 0xFC, 0x1D, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0 } },
        { "empty password", 12, std::vector<uint8_t>(12, 0),
          { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0 } },
        { "count shorter than the stored form", 4, { 0x12, 0, 0, 0 }, { 0xDE, 0xFF, 0xFF, 0xFF } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int verbose = 0; verbose <= 1; verbose++) {
            FakeBios bios;
            biosSetVerbose(verbose);
            // Exactly `count` bytes on the heap: a write past them is caught.
            std::vector<uint8_t> bytes(c.in);
            OutputCapture cap;
            flipNibbles(bytes.data(), c.count);
            std::string text = cap.text();
            EXPECT_EQ(bytes, c.out) << "verbose " << verbose;
            if (verbose) {
                std::string want = "In flipNibbles\n";
                // One mask per byte of count, not per password byte, so the output does not reveal
                // the length.
                for (int i = 0; i < c.count; i++)
                    want += "** \n";
                want += "\n";
                for (int i = 0; i < c.count; i++)
                    want += "flipped pap is ** ";
                want += "\n";
                EXPECT_EQ(text, want);
            } else {
                EXPECT_EQ(text, "");
            }
        }
    }
}

// The text is accepted whole or refused whole with 0. Hex digits of either case count; the limit
// is in codes, so 16 digits are one code too many for a maximum of 7.
TEST(NewPassword, TakesEvenHexPairsOtherThan00UpToTheLimit)
{
    struct Case {
        const char *text;
        int maxCodes;
        std::vector<uint8_t> codes; // empty: refused
    } cases[] = {
        { "2D1E2106", 12, { 0x2D, 0x1E, 0x21, 0x06 } },
        { "2d1e2106", 7, { 0x2D, 0x1E, 0x21, 0x06 } },
        { "FE", 7, { 0xFE } },
        { "FF", 7, {} },                               // no key sends FF
        { "0102030405060708090A0B0C", 12, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
        { "01020304050607", 7, { 1, 2, 3, 4, 5, 6, 7 } },
        { "0102030405060708", 7, {} },                 // one code too many
        { "0102030405060708090A0B0C0D", 12, {} },
        { "2D1", 12, {} },                             // odd: no last pair
        { "2D00", 12, {} },                            // 00 is no key
        { "002D", 12, {} },
        { "FF2D1E", 12, {} },                          // FF turns into 00 on its way in
        { "2DFF1E", 12, {} },
        { "2Dff", 12, {} },
        { "FE2D", 12, { 0xFE, 0x2D } },
        { "WEN3", 12, {} },
        { "/pap", 12, {} },
        { "-2D1E", 12, {} },
        { "2D 1E", 12, {} },
        { "", 12, {} },
        { "2D1E", 0, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t codes[16];
        memset(codes, 0xAA, sizeof codes);
        int n = biosParseNewPassword(c.text, c.maxCodes, codes);
        ASSERT_EQ(n, (int)c.codes.size());
        EXPECT_EQ(std::vector<uint8_t>(codes, codes + n), c.codes);
        EXPECT_EQ(codes[n], 0xAA) << "nothing stored past the codes, nothing at all when refused";
    }
    // Null text must give 0 without writing through the output pointer, which is null here as
    // well.
    EXPECT_EQ(biosParseNewPassword(nullptr, 12, nullptr), 0);
}

// Runs the password operations with verbose output on, first with the typed codes and then with
// the hash, and searches the text for either one and for the stored form.
TEST(PasswordSecrecy, NoVerboseLineShowsAPasswordItsHashOrItsStoredForm)
{
    FakeBios bios;
    const uint32_t hashLo = 0x9D8C7B6Au, hashHi = 0x5F4E3D2Cu;
    answerHash(bios, hashLo, hashHi);
    auto hash = bios.smi;
    // Other requests echo their words, as a BIOS may.
    bios.smi = [hash](const std::vector<uint8_t> &in, uint8_t *out, uint32_t len) {
        // Outside the hash function the fake's echo stands, so password words also come back in
        // the answers and the printing of answers is put to the test as well.
        if (in[1] == 0x83)
            hash(in, out, len);
    };
    biosSetVerbose(1);
    uint8_t record[12] = { 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22 };
    // Kept now because HashPAP overwrites these words later.
    const uint32_t typed[] = { le32(record), le32(record + 4) };
    uint8_t image[389] = {};
    uint8_t stored[12] = { 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22 };

    OutputCapture cap;
    ChkPAP(record);
    Request_PAP(image, record);
    flipNibbles(stored, 12);
    memcpy(image + 0xB8, stored, 12);
    Request_Update(image, record);
    HashPAP(record);
    ChkPAP(record);
    Request_Update(image, record);
    std::string text = cap.text();

    for (uint32_t secret : { typed[0], typed[1], hashLo, hashHi, le32(stored), le32(stored + 4) })
        EXPECT_EQ(text.find(hex8(secret)), std::string::npos) << hex8(secret);
    // The word search misses a password printed byte by byte; these patterns catch lone hex bytes
    // and unmasked words on the named lines.
    const std::regex listing("[0-9a-f]{1,2} "), flipped("flipped pap is [0-9a-f]"),
        word("(Pap part [123]|EBX|ECX).*[0-9a-f]{8}");
    for (const std::string &line : splitLines(text)) {
        EXPECT_FALSE(std::regex_match(line, listing)) << line;
        EXPECT_FALSE(std::regex_search(line, flipped)) << line;
        EXPECT_FALSE(std::regex_search(line, word)) << line;
    }
    // The masks must be there, since an empty text would pass the checks above.
    for (const char *masked : { "Pap part 1 ==> ********\n", "bsmi Pap part 3 ==> ********\n",
                                "EBX: ********\n", "ECX: ********\n", "flipped pap is ** " })
        EXPECT_NE(text.find(masked), std::string::npos) << masked;
}

} // namespace
