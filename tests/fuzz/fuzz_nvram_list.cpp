// The NVRAM list walk: the search of the BIOS segment (getNVRAMLstPtr) and
// the CRC walk over a security image (UpDateCMOS_CRC), the segment coming
// from a fake BIOS channel that answers from the input.
//
// Input: one flags byte (bit 0 diagnostics on, bit 1 the driver hands back
// only the bytes given), the 389-byte security image, then the start of
// the BIOS segment (the rest of its 64 KiB are zero). Short parts are
// zero-filled.
//
// Checked beyond the sanitizers: a list found lies inside the buffer and
// starts with its signature; a failed CRC update leaves the image as it
// was.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "biosservice.h"
#include "fake_bios.h"
#include "fuzz_support.h"

namespace {

void search(uint32_t length)
{
    // Exactly `length` bytes, so that a read past them is seen.
    std::vector<uint8_t> buffer(length ? length : 1);
    uint16_t offset = 0;
    uint8_t *list = getNVRAMLstPtr(buffer.data(), length, &offset);
    if (!list)
        return;
    if (list < buffer.data() || length < 4 || list > buffer.data() + length - 4 || memcmp(list, "$NVT", 4) != 0)
        fuzzFail("getNVRAMLstPtr returned a place that is not a list in the buffer");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    uint8_t flags = size ? data[0] : 0;
    const uint8_t *rest = size ? data + 1 : data;
    size_t restSize = size ? size - 1 : 0;

    std::vector<uint8_t> image(SECURITY_IMAGE_SIZE, 0);
    size_t imageBytes = restSize < image.size() ? restSize : image.size();
    memcpy(image.data(), rest, imageBytes);
    const uint8_t *segment = rest + imageBytes;
    size_t segmentBytes = restSize - imageBytes;
    if (segmentBytes > BIOS_SEGMENT_SIZE)
        segmentBytes = BIOS_SEGMENT_SIZE;

    FakeBios bios;
    biosSetVerbose(flags & 1);
    memcpy(bios.segment.data(), segment, segmentBytes);
    if (flags & 2)
        bios.memoryReturned = (int)segmentBytes;

    // The CRC update searches the whole segment itself; the search is
    // also given exactly the bytes of the input.
    search((uint32_t)segmentBytes);

    std::vector<uint8_t> before = image;
    if (!UpDateCMOS_CRC(image.data()) && image != before)
        fuzzFail("a failed CRC update changed the image");
    return 0;
}
