// The SMBIOS walk to the BIOS version string (getBIOSVPD), the driver's
// answer coming from a fake BIOS channel that answers from the input.
//
// Input: one flags byte (bit 0 diagnostics on), two bytes of the length
// the driver reports (little-endian; 0xFFFF: the bytes given), then the
// answer.
//
// Checked beyond the sanitizers: the result is the caller's buffer or
// NULL, and the caller's tenth byte still ends the id.
#include <string.h>

#include <vector>

#include "biosservice.h"
#include "fake_bios.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    if (size < 3)
        return 0;
    FakeBios bios;
    biosSetVerbose(data[0] & 1);
    unsigned reported = data[1] | (data[2] << 8);
    bios.smbios.assign(data + 3, data + size);
    bios.smbiosReturned = reported == 0xFFFF ? -1 : (int)reported;

    std::vector<char> id(10, 0);
    char *got = getBIOSVPD(id.data());
    if (got && got != id.data())
        fuzzFail("getBIOSVPD returned another buffer than the caller's");
    if (id[9] != 0)
        fuzzFail("getBIOSVPD wrote the caller's tenth byte");
    if (!got && memcmp(id.data(), std::vector<char>(10, 0).data(), 10) != 0)
        fuzzFail("a failed getBIOSVPD wrote the caller's buffer");
    return 0;
}
