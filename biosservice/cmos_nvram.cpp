// CMOS byte access, the BIOS segment search, and the two check values of a
// security image: the PC/AT checksum and the CRC over the fields the
// BIOS's NVRAM list marks.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "bios_internal.h"
#include "os.h"

int AccessCmosByte(uint16_t location, uint8_t *byte, uint32_t requestCode)
{
    int v = biosVerbose();
    // Only 256 locations exist; a larger one would alias a real one.
    if (location >= CMOS_SIZE) {
        if (v)
            biosPrintf("Access CMOS byte: %x failed \n", (unsigned)location);
        return 0;
    }
    uint8_t *in = (uint8_t *)malloc(sizeof(CmosRequest));
    if (!in) {
        if (v)
            biosPrintf("Could not malloc space for driver input buffer\n");
        return 0;
    }
    uint8_t *out = (uint8_t *)malloc(1);
    if (!out) {
        if (v)
            biosPrintf("Could not malloc space for driver output buffer\n");
        free(in);
        return 0;
    }
    int high = location >= 0x80;
    CmosRequest req;
    req.IndexPort = (uint8_t)(high ? CMOS_INDEX_PORT_HIGH : CMOS_INDEX_PORT_LOW);
    req.DataPort = (uint8_t)(high ? CMOS_DATA_PORT_HIGH : CMOS_DATA_PORT_LOW);
    req.Index = (uint8_t)(location & 0x7F);
    req.Value = *byte;
    req.Count = 0;
    memcpy(in, &req, sizeof req);
    biosPutLe32(in + offsetof(CmosRequest, Count), 1);
    // An answer without its byte leaves the caller's byte as it was.
    *out = *byte;
    if (v)
        biosPrintf("Preparing to access port: %x\n", (unsigned)req.IndexPort);
    uint32_t returned = 0;
    int ok = biosRequest(requestCode, in, sizeof(CmosRequest), out, 1, &returned);
    // A read answered without its byte read nothing.
    if (ok && requestCode == BIOS_IOCTL_READ_CMOS && returned < 1)
        ok = 0;
    if (ok && requestCode == BIOS_IOCTL_READ_CMOS)
        *byte = *out;
    if (!ok && v)
        biosPrintf("Access CMOS byte: %x failed \n", (unsigned)location);
    free(in);
    free(out);
    return ok;
}

int SysServRdCmosByte(uint16_t location, uint8_t *byte)
{
    return AccessCmosByte(location, byte, BIOS_IOCTL_READ_CMOS);
}

int SysServWtCmosByte(uint16_t location, uint8_t *byte)
{
    return AccessCmosByte(location, byte, BIOS_IOCTL_WRITE_CMOS);
}

static const uint8_t NVT_SIGNATURE[4] = { '$', 'N', 'V', 'T' };
static const uint8_t NVT_TERMINATOR[5] = { '$', 'T', 'V', 'N', 0 };
static const uint8_t BCPNV_SIGNATURE[6] = { 'B', 'C', 'P', 'N', 'V', ' ' };
static const uint32_t BCPNV_OFFSET_FIELD = 25;

// The first place in buffer[0, starts) where `signature` begins (its bytes
// may run past `starts`, the caller keeps them inside the buffer). Only the
// places that hold its first byte are compared: the segment is mostly other
// bytes, and every update searches all of it.
static uint8_t *findSignature(uint8_t *buffer, uint32_t starts, const uint8_t *signature, size_t size)
{
    uint8_t *at = buffer, *end = buffer + starts;
    while (at < end) {
        at = (uint8_t *)memchr(at, signature[0], (size_t)(end - at));
        if (!at)
            return NULL;
        if (memcmp(at, signature, size) == 0)
            return at;
        at++;
    }
    return NULL;
}

uint8_t *biosFindNvramList(uint8_t *buffer, uint32_t length, uint16_t *bcpnvOffset,
                           int *bcpnvFound)
{
    int v = biosVerbose();
    *bcpnvFound = 0;
    uint8_t *in = (uint8_t *)malloc(sizeof(MemoryReadRequest));
    if (!in) {
        if (v)
            biosPrintf("Could not malloc space for driver input buffer\n");
        return NULL;
    }
    biosPutLe32(in + offsetof(MemoryReadRequest, Address), BIOS_SEGMENT_ADDRESS);
    biosPutLe32(in + offsetof(MemoryReadRequest, Count), length);
    uint32_t returned = 0;
    int ok = biosRequest(BIOS_IOCTL_READ_MEMORY, in, sizeof(MemoryReadRequest), buffer, length,
                         &returned);
    free(in);
    if (v)
        biosPrintf(" Read Memory IOCTL result: %x\n", (unsigned)ok);
    // Bytes the driver did not deliver are whatever the buffer held, not BIOS
    // memory: a short read is no read.
    if (!ok || returned < length) {
        if (v)
            biosPrintf("Read memory failed\n");
        return NULL;
    }
    // Positions 0 .. length-6: a signature in the last five bytes is not one.
    // A BCPNV structure must also hold its offset word.
    uint8_t *list = length >= 6 ? findSignature(buffer, length - 5, NVT_SIGNATURE, sizeof NVT_SIGNATURE) : NULL;
    if (!list && v)
        biosPrintf("$NVT not found\n");
    uint32_t bcpnvEnd = std::min(length >= 6 ? length - 5 : 0,
                                 length >= BCPNV_OFFSET_FIELD + 2 ? length - BCPNV_OFFSET_FIELD - 1 : 0);
    if (const uint8_t *s = findSignature(buffer, bcpnvEnd, BCPNV_SIGNATURE, sizeof BCPNV_SIGNATURE)) {
        const uint8_t *w = s + BCPNV_OFFSET_FIELD;
        *bcpnvOffset = (uint16_t)(w[0] | (w[1] << 8));
        *bcpnvFound = 1;
    }
    if (!*bcpnvFound && v)
        biosPrintf("BCPNV  not found\n");
    if (v)
        biosPrintf("NVRAM List Pointer==> %p,  UserBufferPointer==> %p\n", (void *)list,
               (void *)buffer);
    return list;
}

uint8_t *getNVRAMLstPtr(uint8_t *buffer, uint32_t length, uint16_t *bcpnvOffset)
{
    int found = 0;
    return biosFindNvramList(buffer, length, bcpnvOffset, &found);
}

// --- check values -----------------------------------------------------------

static const uint32_t NV_ITEMS_OFFSET = 8;
static const uint32_t NV_ITEM_SIZE = 3;
static const uint32_t NV_CRC_ITEM = 262;
static const uint16_t NV_CRC_SEED = 0x262A;
static const uint8_t NV_FLAG_BYTES = 0x08;
static const uint8_t NV_FLAG_CRC = 0x10;

struct NvItem {
    uint32_t index;
    uint8_t flags;
    uint32_t position; // in bits
    uint32_t length;   // in bits, 1-16
};

static NvItem decodeItem(const uint8_t *list, uint32_t index)
{
    const uint8_t *p = list + NV_ITEMS_OFFSET + NV_ITEM_SIZE * index;
    uint16_t d = (uint16_t)(p[1] | (p[2] << 8));
    NvItem it;
    it.index = index;
    it.flags = p[0];
    it.position = d & 0x0FFFu;
    it.length = (uint32_t)(d >> 12) + 1;
    return it;
}

static unsigned areaOf(const NvItem &it) { return it.flags & 0x07u; }

// Where an item's field starts, by area code: the byte offset added to
// position / 8 when it is read and when it is written (only the CRC item
// ever is). Area 4 is read from the BCPNV area of the BIOS segment.
struct NvArea {
    uint32_t readBase;
    bool inBcpnv;
    uint32_t writeBase;
};
static const NvArea NV_AREAS[8] = {
    { 0, false, 0 },     { 128, false, 128 }, { 128, false, 128 }, { 384, false, 128 },
    { 256, true, 128 },  { 387, false, 128 }, { 387, false, 128 }, { 387, false, 128 },
};

// The bytes an item's field is read from, in whichever buffer holds them.
struct FieldSource {
    const uint8_t *base;
    uint32_t size;
    uint32_t start;
};

struct CrcJob {
    uint8_t *image;       // working copy of the security image
    const uint8_t *segment;
    uint32_t segmentSize;
    int bcpnvFound;
    uint16_t bcpnv;
};

static uint32_t fieldBytes(const NvItem &it) { return (it.position % 8 + it.length + 7) / 8; }

static int readSource(const CrcJob &job, const NvItem &it, FieldSource *src)
{
    const NvArea &area = NV_AREAS[areaOf(it)];
    uint32_t start = it.position / 8 + area.readBase;
    if (!area.inBcpnv) {
        *src = { job.image, SECURITY_IMAGE_SIZE, start };
        return 1;
    }
    // Without the BCPNV structure there is no area to read.
    if (!job.bcpnvFound)
        return 0;
    *src = { job.segment, job.segmentSize, (uint32_t)job.bcpnv + start };
    return 1;
}

static int getNvItemValue(const CrcJob &job, const NvItem &it, uint16_t *value)
{
    FieldSource src;
    if (!readSource(job, it, &src))
        return 0;
    uint32_t n = fieldBytes(it);
    if (src.start > src.size || n > src.size - src.start)
        return 0;
    uint32_t joined = 0;
    for (uint32_t i = 0; i < n; i++)
        joined |= (uint32_t)src.base[src.start + i] << (8 * i);
    joined >>= it.position % 8;
    *value = (uint16_t)(joined & ((1u << it.length) - 1));
    return 1;
}

static int putNvItemValue(uint8_t *image, const NvItem &it, uint16_t value)
{
    uint32_t start = it.position / 8 + NV_AREAS[areaOf(it)].writeBase;
    uint32_t n = fieldBytes(it);
    if (start > SECURITY_IMAGE_SIZE || n > SECURITY_IMAGE_SIZE - start)
        return 0;
    uint32_t shift = it.position % 8;
    uint32_t mask = ((1u << it.length) - 1) << shift;
    uint32_t bits = ((uint32_t)value << shift) & mask;
    for (uint32_t i = 0; i < n; i++) {
        uint8_t m = (uint8_t)(mask >> (8 * i));
        image[start + i] = (uint8_t)((image[start + i] & ~m) | (uint8_t)(bits >> (8 * i)));
    }
    return 1;
}

static uint16_t nvCrcByte(uint16_t crc, uint8_t byte)
{
    crc ^= byte;
    for (int i = 0; i < 8; i++)
        crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0x2001) : (uint16_t)(crc >> 1);
    return crc ? crc : 0xA001;
}

static void setCmosChecksum(uint8_t *image)
{
    uint16_t sum = 0;
    for (uint32_t i = 0x10; i <= 0x2D; i++)
        sum = (uint16_t)(sum + image[i]);
    image[0x2E] = (uint8_t)(sum >> 8);
    image[0x2F] = (uint8_t)sum;
}

// Item count of a list that ends with its terminator at an item boundary
// inside the image; 0 when it does not.
static uint32_t countItems(const uint8_t *segment, uint32_t segmentSize, const uint8_t *list)
{
    uint32_t at = (uint32_t)(list - segment) + NV_ITEMS_OFFSET;
    for (uint32_t n = 0;; n++, at += NV_ITEM_SIZE) {
        if (at + sizeof NVT_TERMINATOR <= segmentSize &&
            memcmp(segment + at, NVT_TERMINATOR, sizeof NVT_TERMINATOR) == 0)
            return n;
        if (at + NV_ITEM_SIZE > segmentSize)
            return 0;
    }
}

static bool walkOrder(const NvItem &a, const NvItem &b)
{
    if (areaOf(a) != areaOf(b))
        return areaOf(a) < areaOf(b);
    if (a.position != b.position)
        return a.position < b.position;
    return a.index < b.index;
}

// The CRC walk. For each area code a cursor runs from 0; the next item is
// the first in list order at the cursor, or else at the smallest position
// above it, so with items ordered by (area, position, list index) the walk
// is one pass that skips whatever lies below the cursor.
static int crcWalk(const CrcJob &job, const uint8_t *list, uint32_t count, uint16_t *crcOut)
{
    NvItem *items = (NvItem *)malloc(sizeof(NvItem) * count);
    if (!items)
        return 0;
    for (uint32_t i = 0; i < count; i++)
        items[i] = decodeItem(list, i);
    std::sort(items, items + count, walkOrder);

    uint16_t crc = NV_CRC_SEED;
    int ok = 1;
    uint32_t i = 0;
    while (ok && i < count) {
        unsigned area = areaOf(items[i]);
        uint32_t cursor = 0;
        for (; i < count && areaOf(items[i]) == area; i++) {
            const NvItem &it = items[i];
            if (it.position < cursor)
                continue;
            if (it.flags & NV_FLAG_CRC) {
                if (it.flags & NV_FLAG_BYTES) {
                    if (biosKeyWaits()) {
                        biosPrintf(" 1 about to process crc string\n");
                        osWaitKey();
                    }
                } else {
                    uint16_t value = 0;
                    if (!getNvItemValue(job, it, &value)) {
                        ok = 0;
                        break;
                    }
                    crc = nvCrcByte(crc, (uint8_t)value);
                    crc = nvCrcByte(crc, (uint8_t)(value >> 8));
                }
            }
            cursor = it.position + ((it.flags & NV_FLAG_BYTES) ? it.length * 8 : it.length);
        }
    }
    free(items);
    *crcOut = crc;
    return ok;
}

static uint32_t fieldAt(const uint8_t *image, const NvItem &it)
{
    uint32_t start = it.position / 8 + NV_AREAS[areaOf(it)].writeBase;
    uint32_t n = fieldBytes(it), joined = 0;
    for (uint32_t i = 0; i < n && start + i < SECURITY_IMAGE_SIZE; i++)
        joined |= (uint32_t)image[start + i] << (8 * i);
    return (joined >> (it.position % 8)) & ((1u << it.length) - 1);
}

// `work` receives the image with both check values brought up to date, and
// `crcItem` the item its CRC went into. 0 when the list is missing or
// unusable; `work` is then not to be used.
static int refreshedImage(const uint8_t *image, uint8_t *work, NvItem *crcItem)
{
    int v = biosVerbose();
    uint8_t *segment = (uint8_t *)malloc(BIOS_SEGMENT_SIZE);
    if (!segment) {
        if (v)
            biosPrintf("Malloc for BIOS segment failed\n");
        return 0;
    }
    uint16_t bcpnv = 0;
    int bcpnvFound = 0;
    uint8_t *list = biosFindNvramList(segment, BIOS_SEGMENT_SIZE, &bcpnv, &bcpnvFound);
    if (!list) {
        if (v)
            biosPrintf("getNVRAMLstPtr failed\n");
        free(segment);
        return 0;
    }
    uint32_t count = countItems(segment, BIOS_SEGMENT_SIZE, list);
    int ok = count > NV_CRC_ITEM;
    if (ok) {
        memcpy(work, image, SECURITY_IMAGE_SIZE);
        CrcJob job = { work, segment, BIOS_SEGMENT_SIZE, bcpnvFound, bcpnv };
        setCmosChecksum(work);
        uint16_t crc = 0;
        *crcItem = decodeItem(list, NV_CRC_ITEM);
        ok = crcWalk(job, list, count, &crc) && putNvItemValue(work, *crcItem, crc);
    }
    if (!ok && v)
        biosPrintf("NVRAM list malformed\n");
    free(segment);
    return ok;
}

int UpDateCMOS_CRC(uint8_t *image)
{
    // Work on a copy: a list that turns out unusable halfway leaves the
    // caller's image as it was.
    uint8_t work[SECURITY_IMAGE_SIZE];
    NvItem crcItem;
    if (!refreshedImage(image, work, &crcItem))
        return 0;
    memcpy(image, work, SECURITY_IMAGE_SIZE);
    return 1;
}

int CmpCMOS_CRC(const uint8_t *image, int *checksumOk, int *crcOk)
{
    uint8_t work[SECURITY_IMAGE_SIZE];
    memcpy(work, image, SECURITY_IMAGE_SIZE);
    setCmosChecksum(work);
    *checksumOk = work[0x2E] == image[0x2E] && work[0x2F] == image[0x2F];
    NvItem crcItem;
    if (!refreshedImage(image, work, &crcItem))
        return 0;
    *crcOk = fieldAt(work, crcItem) == fieldAt(image, crcItem);
    return 1;
}
