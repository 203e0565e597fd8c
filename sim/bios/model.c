/* The simulated BIOS machine: requests, BIOS services, generated segment.
 * Freestanding C: nothing from the C library, so the same file links into
 * the kernel-mode driver. */
#include "model.h"

#include "../freestanding.h"
#include "bios_wire.h"

/* Shifting the bytes together fixes the order as little-endian whatever the host, and p needs no
   alignment. Each byte is widened before its shift, so a top byte of 0x80 or more does not land in
   the sign bit of an int. */
static uint32_t rd32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static void wr32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* ---- the builds ---------------------------------------------------------- */

/* What differs between the simulated BIOS builds. Everything else (the
 * request layouts, the PC/AT checksum, the configurator's check word, the
 * new-password area, the CRC item's place in the list) is the same. */
typedef struct Layout {
    char id[2];
    const char *version; /* default BIOS version string */
    const char *asset;   /* the first 12 bytes of the further BIOS data */
    const char *product, *serial; /* SMBIOS type 1 (manufacturer "Vornel") */
    uint8_t uuid[16];    /* as the structure holds it: first three fields little-endian */
    uint32_t pap, pop;   /* stored administrator form, user scan codes */
    uint32_t crcField;   /* CMOS location of the CRC item's 16-bit field */
    uint8_t boot[SIM_BOOT_SIZE];
} Layout;

static const Layout kLayouts[SIM_BUILD_COUNT] = {
    { { '7', 'Q' }, "7QKT24AUS-1.07", "VRN-7Q-00042", "Vornel Desk 7Q", "VRN7Q00042",
      /* 6B8E2A41-5C3D-4F17-9A20-375100000042 as shown */
      { 0x41, 0x2A, 0x8E, 0x6B, 0x3D, 0x5C, 0x17, 0x4F, 0x9A, 0x20, 0x37, 0x51, 0x00, 0x00, 0x00, 0x42 },
      SIM_PAP_LOCATION, SIM_POP_LOCATION, 0x9E,
      { 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, /* primary: diskette, CD, disk, network */
        0x03, 0x02, 0x01, 0, 0, 0, 0, 0,    /* automatic */
        0x02, 0x03, 0, 0, 0, 0, 0, 0,       /* error */
        0x04, 0x03, 0, 0, 0, 0, 0, 0 } },   /* manufacturing */
    { { '8', 'R' }, "8RMX31AUS-2.03", "VRN-8R-00107", "Vornel Tower 8R", "VRN8R00107",
      /* 0D4C9B72-E613-4A85-B1F0-385200000107 as shown */
      { 0x72, 0x9B, 0x4C, 0x0D, 0x13, 0xE6, 0x85, 0x4A, 0xB1, 0xF0, 0x38, 0x52, 0x00, 0x00, 0x01, 0x07 },
      0xF0, 0xC8, 0x7C,
      { 0x03, 0x02, 0x05, 0x04, 0, 0, 0, 0, /* primary: disk, CD, USB, network */
        0x03, 0x04, 0, 0, 0, 0, 0, 0,       /* automatic */
        0x02, 0x03, 0, 0, 0, 0, 0, 0,       /* error */
        0x04, 0, 0, 0, 0, 0, 0, 0 } },      /* manufacturing */
};

/* A build number outside the table falls back to 7Q, so a machine whose build field holds an odd
   value still indexes a real row. */
static const Layout *layout(const SimMachine *m)
{
    return &kLayouts[m->build < SIM_BUILD_COUNT ? m->build : SIM_BUILD_7Q];
}

/* The length test sits in the loop condition, so id is not read at all unless n is 2. The match is
   case-sensitive, and SIM_BUILD_COUNT means not found. */
uint32_t simBuildNamed(const char *id, size_t n)
{
    uint32_t b;
    for (b = 0; n == 2 && b < SIM_BUILD_COUNT; b++)
        if (kLayouts[b].id[0] == id[0] && kLayouts[b].id[1] == id[1])
            return b;
    return SIM_BUILD_COUNT;
}

uint32_t simPapLocation(const SimMachine *m)
{
    return layout(m)->pap;
}

uint32_t simPopLocation(const SimMachine *m)
{
    return layout(m)->pop;
}

/* ---- passwords ---------------------------------------------------------- */

static uint8_t flipByte(uint8_t b)
{
    /* Swapping the nibbles and inverting is its own inverse: 0x12 becomes 0x21, then 0xDE, and
       0xDE becomes 0xED, then 0x12. The same function therefore both makes and undoes the flipped
       form. 0x00 and 0xFF map to each other. */
    return (uint8_t)~(uint8_t)((b << 4) | (b >> 4));
}

/* Flips up to the first zero byte, then pads with 0xFF as far as index 6. With 0x12 followed by
   zeros the result is 0xDE and six 0xFF; bytes from index 7 on that lie after the zero stay as
   they were. */
void simFlipNibbles(uint8_t *bytes, uint32_t count)
{
    uint32_t i = 0;
    while (i < count && bytes[i] != 0) {
        bytes[i] = flipByte(bytes[i]);
        i++;
    }
    for (; i < 7 && i < count; i++)
        bytes[i] = 0xFF;
}

/* FNV-1a over the record, then eight rounds that each give one byte; the
 * byte is kept inside 0x01-0xFE so that the flipped (stored) form never
 * holds 0x00 or 0xFF and is never taken for "no password". */
void simHashPassword(const uint8_t record[12], uint8_t hash[8])
{
    uint32_t h = 0x811C9DC5u;
    for (int i = 0; i < 12; i++)
        h = (h ^ record[i]) * 0x01000193u;
    /* h carries over from round to round, so each output byte depends on the whole record and on
       the rounds before it. */
    for (uint32_t k = 0; k < 8; k++) {
        h = (h ^ (0xA5u + k)) * 0x01000193u;
        h ^= h >> 15;
        hash[k] = (uint8_t)(1u + (h >> 8) % 254u);
    }
}

/* The hash has eight bytes but the stored form keeps seven, so the last hash byte has no influence
   on it. A zero within the first seven hash bytes ends the flipping, and the rest of the stored
   form becomes 0xFF. */
static void storedFromHash(const uint8_t hash[8], uint8_t stored[7])
{
    uint8_t buf[13];
    simFill(buf, 0, sizeof buf);
    simCopy(buf, hash, 8);
    simFlipNibbles(buf, 13);
    simCopy(stored, buf, 7);
}

/* Codes past the twelfth are dropped and shorter input is padded with zeros. A caller may
   therefore pass the true length or, as acceptUpdate does, a padded array with a count of 12, and
   get the same form. */
void simStoredForm(const uint8_t *codes, uint32_t count, uint8_t stored[7])
{
    uint8_t rec[12], hash[8];
    simFill(rec, 0, sizeof rec);
    simCopy(rec, codes, count > 12 ? 12 : count);
    simHashPassword(rec, hash);
    storedFromHash(hash, stored);
}

/* Seven zero bytes mean that no password is installed; a single non-zero byte is enough to count
   as one. */
static int papInstalled(const SimMachine *m)
{
    for (uint32_t i = 0; i < 7; i++)
        if (m->cmos[layout(m)->pap + i] != 0)
            return 1;
    return 0;
}

/* EBX/ECX carry the 8-byte hash; does it open the installed password? */
static int papMatches(const SimMachine *m, uint32_t ebx, uint32_t ecx)
{
    /* EBX supplies hash bytes 0-3 and ECX bytes 4-7, low byte first. This is the order in which
       answerHash returns them, so a caller can pass its answer straight back. */
    uint8_t hash[8], stored[7];
    wr32(hash, ebx);
    wr32(hash + 4, ecx);
    storedFromHash(hash, stored);
    for (uint32_t i = 0; i < 7; i++)
        if (stored[i] != m->cmos[layout(m)->pap + i])
            return 0;
    return 1;
}

/* ---- check values ------------------------------------------------------- */

static uint16_t atChecksum(const uint8_t cmos[256])
{
    /* Thirty bytes add up to at most 7650, so the 16-bit sum cannot wrap. The default contents
       give 857, or 0x0359, which is stored as 0x03 at 0x2E and 0x59 at 0x2F. */
    uint16_t sum = 0;
    for (uint32_t i = 0x10; i <= 0x2D; i++)
        sum = (uint16_t)(sum + cmos[i]);
    return sum;
}

int simCmosChecksumOk(const uint8_t cmos[256])
{
    uint16_t sum = atChecksum(cmos);
    return cmos[0x2E] == (uint8_t)(sum >> 8) && cmos[0x2F] == (uint8_t)sum;
}

/* The configurator's own check word over its settings bytes 0x80-0x97. */
static void refreshSetupCrc(uint8_t cmos[256])
{
    /* This CRC takes the top bit first with polynomial 0x1021 and is stored high byte first.
       crcByte shifts the other way and its result is stored low byte first, so the two cannot
       share code. */
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0x80; i <= 0x97; i++) {
        crc = (uint16_t)(crc ^ ((uint16_t)cmos[i] << 8));
        for (int b = 0; b < 8; b++)
            crc = (uint16_t)((crc & 0x8000u) ? (uint16_t)(crc << 1) ^ 0x1021u : (uint16_t)(crc << 1));
    }
    cmos[0x98] = (uint8_t)(crc >> 8);
    cmos[0x99] = (uint8_t)crc;
}

/* ---- the NVRAM list ----------------------------------------------------- */

static void putItem(uint8_t items[][3], uint32_t *n, uint32_t max, uint8_t flags,
                    uint32_t position, uint32_t length)
{
    /* A full list drops further items silently. Callers see this only through the count, which is
       why the CRC functions test it against SIM_CRC_ITEM before using that entry. */
    if (*n >= max)
        return;
    /* The top four bits hold length minus one, so lengths run from 1 to 16, and the low twelve
       hold the position. Four units at HI(0xC4) have position 0x220 and encode as 0x3220, stored
       as 0x20, 0x32. */
    uint32_t d = ((length - 1u) << 12) | (position & 0x0FFFu);
    /* The CRC walk reads the flags as follows: the low three bits select the area, 0x08 makes the
       length count bytes instead of bits, and 0x10 puts the field into the CRC. */
    items[*n][0] = flags;
    items[*n][1] = (uint8_t)d;
    items[*n][2] = (uint8_t)(d >> 8);
    (*n)++;
}

/* Area codes 1 and 2 address CMOS from 0x80 on; the position counts bits
 * from there. */
#define HI(loc) ((uint32_t)((loc) - 0x80u) * 8u)

/* 7Q: setup bytes 0x80-0x97 listed from the top down (the walk orders by
 * position, not by list order), chipset nibbles 0x40-0x5F, scratch
 * 0x60-0x6F, words 0xA0-0xB7, a byte-counted block at 0xC4, area 2 with a
 * second item at 0xD4 that the walk must pass over; and an area-7 item
 * outside the CRC. */
static void items7Q(uint8_t items[][3], uint32_t *n, uint32_t max)
{
    uint32_t i;
    for (i = 0x97; i >= 0x80; i--)
        putItem(items, n, max, 0x11, HI(i), 8);
    for (i = 0x40 * 8; i < 0x60 * 8; i += 4)
        putItem(items, n, max, 0x10, i, 4);
    for (i = 0x60 * 8; i < 0x70 * 8; i += 4)
        putItem(items, n, max, 0x00, i, 4);
    for (i = 0xA0; i < 0xB8; i += 2)
        putItem(items, n, max, 0x11, HI(i), 16);
    putItem(items, n, max, 0x09, HI(0xC4), 4);
    for (i = 0xD0; i < 0xE0; i++) {
        putItem(items, n, max, 0x12, HI(i), 8);
        /* Both items start at bit 672 of area 2. The walk takes the one listed first on a tie,
           then moves its cursor to 680, which leaves the four-bit item behind. Listing them the
           other way round would change the CRC. */
        if (i == 0xD4)
            putItem(items, n, max, 0x12, HI(i), 4);
    }
}

/* 8R: setup words 0x60-0x6F and chipset nibbles 0x40-0x4F in area 0,
 * scratch 0x50-0x5F; setup bytes 0x80-0x97 bottom up and 0xA0-0xAF in
 * area 1, a byte-counted block at 0xB0; area 2 0xD0-0xDF with a second
 * item at 0xD8; and an area-6 item under the CRC. */
static void items8R(uint8_t items[][3], uint32_t *n, uint32_t max)
{
    uint32_t i;
    for (i = 0x60; i < 0x70; i += 2)
        putItem(items, n, max, 0x10, i * 8, 16);
    for (i = 0x40 * 8; i < 0x50 * 8; i += 4)
        putItem(items, n, max, 0x10, i, 4);
    for (i = 0x50; i < 0x60; i++)
        putItem(items, n, max, 0x00, i * 8, 8);
    for (i = 0x80; i < 0x98; i++)
        putItem(items, n, max, 0x11, HI(i), 8);
    for (i = 0xA0; i < 0xB0; i++)
        putItem(items, n, max, 0x11, HI(i), 8);
    /* Four bytes, not four bits, because flag 0x08 is set. Flag 0x10 is clear, so the block moves
       the walk's cursor but adds nothing to the CRC. */
    putItem(items, n, max, 0x09, HI(0xB0), 4);
    for (i = 0xD0; i < 0xE0; i++) {
        putItem(items, n, max, 0x12, HI(i), 8);
        if (i == 0xD8)
            putItem(items, n, max, 0x12, HI(i), 4);
    }
}

/* Builds the list afresh from the build and the extra items; CMOS contents play no part. The CRC
   item has to land at index SIM_CRC_ITEM. Given room, 7Q reaches the filler loop with 172 items
   and 8R with 136, so they need different numbers of filler bits. Items added ahead of that loop
   must not push the count past SIM_CRC_ITEM. */
uint32_t simNvramItems(const SimMachine *m, uint8_t items[][3], uint32_t max)
{
    const Layout *l = layout(m);
    uint32_t n = 0;
    uint32_t i;
    if (m->build == SIM_BUILD_8R)
        items8R(items, &n, max);
    else
        items7Q(items, &n, max);
    /* Further BIOS data: area 3 reads image bytes 384-386, 5-7 read 387-388. */
    for (i = 0; i < 24; i += 8)
        putItem(items, &n, max, 0x13, i, 8);
    /* BCPNV area bytes 256-271. */
    for (i = 0; i < 128; i += 8)
        putItem(items, &n, max, 0x14, i, 8);
    putItem(items, &n, max, 0x15, 0, 8);
    putItem(items, &n, max, 0x15, 8, 8);
    if (m->build == SIM_BUILD_8R)
        putItem(items, &n, max, 0x16, 0, 8); /* under the CRC */
    else
        putItem(items, &n, max, 0x07, 0, 4); /* outside it */
    /* Single configuration bits of the PC/AT area fill up to the CRC item. */
    for (i = 0x10 * 8; n < SIM_CRC_ITEM && i < 0x2E * 8; i++)
        putItem(items, &n, max, 0x00, i, 1);
    /* The CRC item: a word outside every CRC field. */
    if (l->crcField >= 0x80)
        putItem(items, &n, max, 0x01, HI(l->crcField), 16);
    else
        putItem(items, &n, max, 0x00, l->crcField * 8u, 16);
    /* The password blocks, counted in bytes, outside the CRC. */
    putItem(items, &n, max, 0x0A, HI(l->pap), 7);
    putItem(items, &n, max, 0x0A, HI(l->pop), 7);
    for (i = 0; i < m->extraCount && i < SIM_MAX_EXTRA_ITEMS; i++) {
        if (n >= max)
            break;
        /* Extra items are copied raw, so they must already be in the three-byte encoding. They
           come last and cannot shift the CRC item. */
        items[n][0] = m->extraItems[i][0];
        items[n][1] = m->extraItems[i][1];
        items[n][2] = m->extraItems[i][2];
        n++;
    }
    return n;
}

/* Both readField and simSegmentRead take the area's bytes from here, so the CRC agrees with what a
   reader finds in the segment. The index counts from the start of the area, and area 4 items begin
   at index 256. */
static uint8_t bcpnvAreaByte(uint32_t i)
{
    return (uint8_t)(0x5Au ^ (i * 29u + 7u));
}

/* Byte i of the security image the BIOS would hand out with this CMOS. */
static uint8_t imageByte(const SimMachine *m, const uint8_t cmos[256], uint32_t i)
{
    /* CMOS comes from the argument, not from m, so a CMOS copy can be checked against a machine
       without changing it. Bytes past the end of the image read as zero. */
    if (i < 256)
        return cmos[i];
    if (i < 256 + SIM_SECURE_SIZE)
        return m->secure[i - 256];
    return 0;
}

/* Reads one list item as a number. For position 516 and length 4 in area 0, start is byte 64 and
   the shift is 4, which gives the high nibble of location 0x40: the default 0xC3 yields 0xC. */
static uint32_t readField(const SimMachine *m, const uint8_t cmos[256], const uint8_t *item)
{
    uint32_t d = (uint32_t)item[1] | ((uint32_t)item[2] << 8);
    uint32_t pos = d & 0x0FFFu, len = (d >> 12) + 1u;
    uint32_t area = item[0] & 7u;
    uint32_t start = pos / 8u;
    int bcpnv = 0;
    switch (area) {
    case 0: break;
    case 1: case 2: start += 128; break;
    case 3: start += 384; break;
    case 4: start += 256; bcpnv = 1; break;
    default: start += 387; break;
    }
    /* A field may begin inside a byte, so its offset there is added to the length. At most 7 + 16
       = 23 bits are needed, which is three bytes and fits v. */
    uint32_t bits = pos % 8u + len, v = 0;
    for (uint32_t b = 0; b * 8u < bits; b++) {
        uint8_t byte = bcpnv ? bcpnvAreaByte(start + b) : imageByte(m, cmos, start + b);
        v |= (uint32_t)byte << (8u * b);
    }
    return (v >> (pos % 8u)) & ((1u << len) - 1u);
}

static uint16_t crcByte(uint16_t crc, uint8_t b)
{
    crc = (uint16_t)(crc ^ b);
    for (int k = 0; k < 8; k++)
        crc = (uint16_t)((crc & 1u) ? (crc >> 1) ^ 0x2001u : crc >> 1);
    /* Zero is replaced, so the running CRC is never zero. simNvramCrcStored returns 0 when the
       list is too short to hold a CRC item, and that answer can then never match. */
    return crc ? crc : 0xA001u;
}

/* Visits the areas in ascending order and, within each, repeatedly picks the lowest position not
   yet passed. Position therefore decides the order of the bytes, and list order matters only
   between items at the same position. */
uint16_t simNvramCrc(const SimMachine *m, const uint8_t cmos[256])
{
    uint8_t items[SIM_MAX_ITEMS][3];
    uint32_t n = simNvramItems(m, items, SIM_MAX_ITEMS);
    uint16_t crc = 0x262A;
    /* lo and hi start crossed and are narrowed to the areas in use. For an empty list the test of
       n below skips the walk, and the result is the starting value. */
    uint32_t lo = 7, hi = 0, i;
    for (i = 0; i < n; i++) {
        uint32_t a = items[i][0] & 7u;
        if (a < lo) lo = a;
        if (a > hi) hi = a;
    }
    for (uint32_t area = lo; n && area <= hi; area++) {
        uint32_t cursor = 0;
        for (;;) {
            int pick = -1;
            uint32_t best = 0;
            for (i = 0; i < n; i++) {
                if ((items[i][0] & 7u) != area)
                    continue;
                uint32_t pos = ((uint32_t)items[i][1] | ((uint32_t)items[i][2] << 8)) & 0x0FFFu;
                /* An item that begins before the cursor overlaps one already taken, or was itself
                   taken, and is passed over. */
                if (pos < cursor)
                    continue;
                /* The strict comparison keeps the first listed item when two share a position. */
                if (pick < 0 || pos < best) {
                    pick = (int)i;
                    best = pos;
                }
                /* Nothing can start nearer than the cursor itself, so the search of the list can
                   stop here. */
                if (pos == cursor)
                    break;
            }
            if (pick < 0)
                break;
            const uint8_t *it = items[pick];
            uint32_t len = (uint32_t)(it[2] >> 4) + 1u;
            if (it[0] & 0x10u) {
                /* 0x18 is the key-wait item: nothing goes into the CRC. */
                if (!(it[0] & 0x08u)) {
                    /* Each field feeds two bytes, low one first, even if it is a single nibble.
                       Adjacent nibbles are thus not equivalent to one byte-sized item. */
                    uint32_t v = readField(m, cmos, it);
                    crc = crcByte(crc, (uint8_t)v);
                    crc = crcByte(crc, (uint8_t)(v >> 8));
                }
            }
            /* The cursor moves past items that are outside the CRC too, so they can hide later
               items that overlap them. The step is at least one bit, which guarantees that the
               inner loop ends. The block at 0xC4 moves it from 544 to 576, the start of 0xC8. */
            cursor = best + ((it[0] & 0x08u) ? len * 8u : len);
        }
    }
    return crc;
}

static uint32_t crcItemStart(const uint8_t *item, uint32_t *pos, uint32_t *len)
{
    uint32_t d = (uint32_t)item[1] | ((uint32_t)item[2] << 8);
    *pos = d & 0x0FFFu;
    *len = (d >> 12) + 1u;
    /* Area 0 counts from location 0 and anything else is taken to count from 0x80, which covers
       the two forms in which simNvramItems writes the CRC item. */
    return (item[0] & 7u) == 0 ? *pos / 8u : *pos / 8u + 128u;
}

uint16_t simNvramCrcStored(const SimMachine *m, const uint8_t cmos[256])
{
    uint8_t items[SIM_MAX_ITEMS][3];
    uint32_t n = simNvramItems(m, items, SIM_MAX_ITEMS), pos, len;
    if (n <= SIM_CRC_ITEM)
        return 0;
    /* The field is read low byte first: on 7Q, location 0x9E holds the low half and 0x9F the high
       half. The PC/AT checksum and the setup word are stored the other way round. */
    uint32_t start = crcItemStart(items[SIM_CRC_ITEM], &pos, &len), v = 0;
    for (uint32_t b = 0; b * 8u < pos % 8u + len; b++)
        v |= (uint32_t)imageByte(m, cmos, start + b) << (8u * b);
    return (uint16_t)((v >> (pos % 8u)) & ((1u << len) - 1u));
}

static void putCrc(SimMachine *m, uint16_t value)
{
    uint8_t items[SIM_MAX_ITEMS][3];
    uint32_t n = simNvramItems(m, items, SIM_MAX_ITEMS), pos, len;
    if (n <= SIM_CRC_ITEM)
        return;
    uint32_t start = crcItemStart(items[SIM_CRC_ITEM], &pos, &len);
    /* Writing bit by bit leaves neighbouring bits alone if the field does not start on a byte
       boundary. With the field at 0x9E, bit 9 gives at = 9, so it goes to location 0x9F under mask
       0x02. */
    for (uint32_t bit = 0; bit < len; bit++) {
        uint32_t at = pos % 8u + bit, idx = start + at / 8u;
        /* cmos ends at 256, so a field that runs beyond it is cut off there and does not spill
           into the next member. */
        if (idx >= 256)
            break;
        uint8_t mask = (uint8_t)(1u << (at % 8u));
        if ((value >> bit) & 1u)
            m->cmos[idx] |= mask;
        else
            m->cmos[idx] &= (uint8_t)~mask;
    }
}

/* The NVRAM CRC goes last because an extra item may place the other check bytes under it. Code
   that changes CMOS directly has to call this again if the checks are to hold. */
void simRefreshChecks(SimMachine *m)
{
    refreshSetupCrc(m->cmos);
    uint16_t sum = atChecksum(m->cmos);
    m->cmos[0x2E] = (uint8_t)(sum >> 8);
    m->cmos[0x2F] = (uint8_t)sum;
    putCrc(m, simNvramCrc(m, m->cmos));
}

static void defaultContents(SimMachine *m, uint32_t build);

int simNvramCrcOk(const uint8_t cmos[256])
{
    /* The checks the default machine would carry play no part here. */
    SimMachine m;
    /* The item list and security bytes used here are the 7Q defaults; only the CMOS comes from the
       caller. For a verdict on a machine's own build and security bytes, use nvramCrcOk from
       simSnapshot. */
    defaultContents(&m, SIM_BUILD_7Q);
    return simNvramCrc(&m, cmos) == simNvramCrcStored(&m, cmos);
}

/* ---- the BIOS segment --------------------------------------------------- */

/* Copies bytes placed at segment offset `at` into the window
 * [base, base+count) of out. */
static void place(uint8_t *out, uint32_t base, uint32_t count, uint32_t at,
                  const uint8_t *bytes, uint32_t n)
{
    /* Testing o >= base first keeps the subtraction from wrapping. For a window of four bytes at
       0xE004, the banner placed at 0xE000 contributes its bytes 4-7, "el B". */
    for (uint32_t i = 0; i < n; i++) {
        uint32_t o = at + i;
        if (o >= base && o - base < count)
            out[o - base] = bytes[i];
    }
}

/* The segment is not stored anywhere: each call generates it and keeps the part inside the window.
   Separate partial reads fit together as long as the build, extra items and fault settings stay
   the same; CMOS writes do not affect it. */
void simSegmentRead(const SimMachine *m, uint32_t offset, uint8_t *out, uint32_t count)
{
    static const uint8_t banner[] = "Vornel BIOS (simulated) ";
    simFill(out, 0, count);
    place(out, offset, count, 0xE000u, banner, sizeof banner - 1u);

    if (!(m->faultFlags & SIM_FLAG_NO_NVRAM_LIST)) {
        uint8_t items[SIM_MAX_ITEMS][3];
        uint32_t n = simNvramItems(m, items, SIM_MAX_ITEMS);
        /* Zero means no cut. A cut shortens the count in the header and moves the terminator up,
           but simNvramCrc goes on using the full list. */
        if (m->truncateItems && m->truncateItems < n)
            n = m->truncateItems;
        uint8_t head[8] = { '$', 'N', 'V', 'T', 1, 0, (uint8_t)n, (uint8_t)(n >> 8) };
        place(out, offset, count, SIM_SEG_NVRAM_LIST, head, 8);
        place(out, offset, count, SIM_SEG_NVRAM_LIST + 8u, &items[0][0], 3u * n);
        if (!(m->faultFlags & SIM_FLAG_NO_TERMINATOR)) {
            static const uint8_t term[5] = { '$', 'T', 'V', 'N', 0 };
            place(out, offset, count, SIM_SEG_NVRAM_LIST + 8u + 3u * n, term, 5);
        } else {
            /* Items run on to the end of the segment, never a terminator. */
            for (uint32_t at = SIM_SEG_NVRAM_LIST + 8u + 3u * n; at + 3u <= BIOS_SEGMENT_SIZE; at += 3u) {
                /* Each filler is a well-formed one-bit item in area 0, outside the CRC, its
                   position taken from the low twelve bits of its own offset. */
                uint8_t filler[3] = { 0x00, (uint8_t)at, (uint8_t)((at >> 8) & 0x0Fu) };
                place(out, offset, count, at, filler, 3);
            }
        }
    }
    if (!(m->faultFlags & SIM_FLAG_NO_BCPNV)) {
        uint8_t s[32];
        simFill(s, 0, sizeof s);
        simCopy(s, "BCPNV ", 6);
        s[6] = 1;                       /* structure revision */
        s[7] = sizeof s;                /* structure length */
        /* The area's segment offset is stored low byte first in bytes 25-26 of the structure; a
           reader follows it to reach the bytes placed below. */
        s[25] = (uint8_t)SIM_SEG_BCPNV_AREA;
        s[26] = (uint8_t)(SIM_SEG_BCPNV_AREA >> 8);
        place(out, offset, count, SIM_SEG_BCPNV, s, sizeof s);
        for (uint32_t i = 0; i < SIM_BCPNV_AREA_SIZE; i++) {
            uint8_t b = bcpnvAreaByte(i);
            place(out, offset, count, SIM_SEG_BCPNV_AREA + i, &b, 1);
        }
    }
}

/* ---- the machine -------------------------------------------------------- */

void simMachineDefault(SimMachine *m)
{
    simMachineDefaultOf(m, SIM_BUILD_7Q);
}

void simMachineDefaultOf(SimMachine *m, uint32_t build)
{
    defaultContents(m, build);
    simRefreshChecks(m);
}

/* The default machine of a build, its check values not yet written. */
static void defaultContents(SimMachine *m, uint32_t build)
{
    static const uint8_t rtc[14] = { 0x00, 0, 0x30, 0, 0x12, 0, 0x03, 0x14, 0x03, 0x24, 0x26, 0x02, 0x00, 0x80 };
    static const uint8_t base[] = {
        /* 0x10 */ 0x40, 0x00, 0xF0, 0x00, 0x4D, 0x80, 0x02, 0x00, 0xFC, 0x2F, 0x2F, 0x00, 0x00, 0x00, 0x00, 0x00,
        /* 0x20 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        /* 0x30 */ 0x00, 0xFC, 0x20,
    };
    const Layout *l;
    uint32_t i;

    simFill(m, 0, sizeof *m);
    m->magic = SIM_MACHINE_MAGIC;
    m->version = SIM_MACHINE_VERSION;
    m->build = build < SIM_BUILD_COUNT ? build : SIM_BUILD_7Q;
    l = layout(m);
    for (i = 0; l->version[i] && i + 1u < SIM_VERSION_MAX; i++)
        m->biosVersion[i] = l->version[i];
    simCopy(m->manufacturer, "Vornel", 7);
    for (i = 0; l->product[i] && i + 1u < SIM_VERSION_MAX; i++)
        m->productName[i] = l->product[i];
    for (i = 0; l->serial[i] && i + 1u < SIM_VERSION_MAX; i++)
        m->serialNumber[i] = l->serial[i];
    simCopy(m->uuid, l->uuid, 16);
    simCopy(m->cmos, rtc, sizeof rtc);
    simCopy(m->cmos + 0x10, base, sizeof base);
    for (i = 0x40; i < 0x70; i++)
        m->cmos[i] = (uint8_t)(i * 7u + 3u);
    if (m->build == SIM_BUILD_8R) {
        for (i = 0x60; i < 0x70; i++)
            m->cmos[i] = (uint8_t)(0x2Bu ^ (i * 3u));
        for (i = 0x80; i < 0x98; i++)
            m->cmos[i] = (uint8_t)(0x40u | ((i * 5u) & 0x0Fu));
        m->cmos[0x8E] = 0x11; /* serial port A 3F8, USB legacy on */
        m->cmos[0x93] = 0x0F; /* power-on delay 30 s (0x92-0x93) */
        for (i = 0xA0; i < 0xB0; i++)
            m->cmos[i] = (uint8_t)((i * 7u) & 0x0Fu);
        m->cmos[0xA4] = 0x0A; /* alarm 06:30 on day 1: minute 0xA4-0xA5, */
        m->cmos[0xA5] = 0x06; /* hour 0xA6-0xA7 and day 0xA8, packed */
        m->cmos[0xA6] = 0x60; /* as the configurator writes them */
        m->cmos[0xA7] = 0x00;
        m->cmos[0xA8] = 0x01;
        for (i = 0xD0; i < 0xE0; i++)
            m->cmos[i] = (uint8_t)(0x5Au ^ i);
    } else {
        for (i = 0x80; i < 0x98; i++)
            m->cmos[i] = (uint8_t)((i & 1u) ? 0x01 : 0x20 + (i & 0x0Fu));
        for (i = 0xA0; i < 0xB8; i++)
            m->cmos[i] = (uint8_t)(0x11u * (i & 0x0Fu));
        for (i = 0xD0; i < 0xE0; i++)
            m->cmos[i] = (uint8_t)(0xD0u ^ (i << 1));
    }
    simCopy(m->secure, l->boot, SIM_BOOT_SIZE);
    simCopy(m->secure + SIM_BOOT_SIZE, l->asset, 12);
    for (i = SIM_BOOT_SIZE + 16u; i < SIM_SECURE_SIZE; i++)
        m->secure[i] = (uint8_t)(i * 13u + 1u);
}

/* Allows one more update and drops a half-finished hash chain. CMOS, security bytes, request
   counters, fault progress and hashSerial carry over as they would not after simMachineDefault. */
void simMachineRestart(SimMachine *m)
{
    m->updatesThisBoot = 0;
    m->hashStep = 0;
    m->hashToken = 0;
}

void simSnapshot(const SimMachine *m, SimSnapshot *out)
{
    simFill(out, 0, sizeof *out);
    simCopy(out->cmos, m->cmos, 256);
    simCopy(out->secure, m->secure, SIM_SECURE_SIZE);
    simCopy(out->biosVersion, m->biosVersion, SIM_VERSION_MAX);
    out->biosVersion[sizeof out->biosVersion - 1] = 0;
    out->updatesThisBoot = m->updatesThisBoot;
    out->cmosWrites = m->cmosWrites;
    out->requestCount = m->requestCount;
    out->brokenChains = m->brokenChains;
    out->nvramCrcExpected = simNvramCrc(m, m->cmos);
    out->nvramCrcStored = simNvramCrcStored(m, m->cmos);
    out->cmosChecksumOk = (uint8_t)simCmosChecksumOk(m->cmos);
    out->nvramCrcOk = (uint8_t)(out->nvramCrcExpected == out->nvramCrcStored);
    out->passwordInstalled = (uint8_t)papInstalled(m);
}

/* ---- requests ----------------------------------------------------------- */

/* Counts the request against every fault of its kind; non-zero = refuse. */
static int refused(SimMachine *m, uint32_t kind, uint32_t key)
{
    int refuse = 0;
    for (uint32_t i = 0; i < m->faultCount && i < SIM_MAX_FAULTS; i++) {
        SimFault *f = &m->faults[i];
        if (f->kind != kind || f->key != key)
            continue;
        /* Each matching fault is counted, and the loop does not stop at the first refusal, so
           several faults on one key keep their own schedules in step. */
        f->seen++;
        /* first counts from 1 and a count of 0 means from then on: first 3 with count 2 refuses
           the third and fourth match. Subtracting avoids the overflow that first + count could
           cause. */
        if (f->seen >= f->first && (f->count == 0 || f->seen - f->first < f->count))
            refuse = 1;
    }
    return refuse;
}

static SimStatus cmosLocation(const CmosRequest *rq, uint32_t *loc)
{
    /* The index covers 0x00-0x7F and the port pair chooses the bank: index 0x1E through the high
       pair is location 0x9E. A low port mixed with a high one is rejected. */
    if (rq->Count != 1 || rq->Index > 0x7F)
        return SIM_BAD_PARAMETER;
    if (rq->IndexPort == CMOS_INDEX_PORT_LOW && rq->DataPort == CMOS_DATA_PORT_LOW)
        *loc = rq->Index;
    else if (rq->IndexPort == CMOS_INDEX_PORT_HIGH && rq->DataPort == CMOS_DATA_PORT_HIGH)
        *loc = 0x80u + rq->Index;
    else
        return SIM_BAD_PARAMETER;
    return SIM_OK;
}

static SimStatus doCmos(SimMachine *m, uint32_t code, const void *in, uint32_t inLen,
                        uint8_t *out, uint32_t outLen, uint32_t *returned)
{
    CmosRequest rq;
    uint32_t loc;
    if (inLen < sizeof rq)
        return SIM_BAD_PARAMETER;
    /* Writes need an output byte as well, since they answer with the value now held. */
    if (outLen < 1)
        return SIM_BUFFER_SMALL;
    /* The request is copied out before anything is written to out, so both may be the same buffer,
       and in needs no particular alignment. doMemory and doSmi keep to the same order. */
    simCopy(&rq, in, sizeof rq);
    SimStatus st = cmosLocation(&rq, &loc);
    if (st != SIM_OK)
        return st;
    if (code == BIOS_IOCTL_WRITE_CMOS) {
        if (refused(m, SIM_FAULT_CMOS_WRITE, loc))
            return SIM_REFUSED;
        /* Changes this one location and refreshes no check value; a caller that wants the checks
           to hold must write those bytes too. */
        m->cmos[loc] = rq.Value;
        m->cmosWrites++;
    } else if (refused(m, SIM_FAULT_CMOS_SHORT_READ, loc)) {
        *returned = 0;
        /* A short read reports success with zero bytes and leaves out untouched, so callers must
           look at the returned count as well as the status. */
        return SIM_OK;
    }
    out[0] = m->cmos[loc];
    *returned = 1;
    return SIM_OK;
}

static SimStatus doMemory(const SimMachine *m, const void *in, uint32_t inLen,
                          uint8_t *out, uint32_t outLen, uint32_t *returned)
{
    MemoryReadRequest rq;
    if (inLen < sizeof rq)
        return SIM_BAD_PARAMETER;
    simCopy(&rq, in, sizeof rq);
    /* The order matters: the first test keeps the subtraction from wrapping, and the second does
       the same for the limit on Count. An address exactly at the end passes only with a Count of
       0. */
    if (rq.Address < BIOS_SEGMENT_ADDRESS || rq.Address - BIOS_SEGMENT_ADDRESS > BIOS_SEGMENT_SIZE ||
        rq.Count > BIOS_SEGMENT_SIZE - (rq.Address - BIOS_SEGMENT_ADDRESS))
        return SIM_BAD_PARAMETER;
    if (outLen < rq.Count)
        return SIM_BUFFER_SMALL;
    simSegmentRead(m, rq.Address - BIOS_SEGMENT_ADDRESS, out, rq.Count);
    *returned = rq.Count;
    return SIM_OK;
}

static uint32_t putString(uint8_t *s, uint32_t at, uint32_t cap, const char *text)
{
    /* One byte is kept back for the terminator, so long text is cut short but still ends in zero.
       The result is the offset at which the next string starts. */
    while (*text && at + 1u < cap)
        s[at++] = (uint8_t)*text++;
    if (at < cap)
        s[at++] = 0;
    return at;
}

/* A string of the set: a number for it, or 0 when it is empty (an empty
 * string would end the set). */
static uint32_t putNumbered(uint8_t *s, uint32_t *at, uint32_t cap, const char *text, uint8_t *next)
{
    if (!text[0])
        return 0;
    *at = putString(s, *at, cap, text);
    return (*next)++;
}

static SimStatus doSmbios(const SimMachine *m, const void *in, uint32_t inLen,
                          uint8_t *out, uint32_t outLen, uint32_t *returned)
{
    uint8_t want[2];
    uint8_t s[0x1B + 4u * SIM_VERSION_MAX];
    uint32_t at;
    if (inLen < 2)
        return SIM_BAD_PARAMETER;
    simCopy(want, in, 2);
    if ((want[0] != 0 && want[0] != 1) || want[1] != 1)
        return SIM_BAD_PARAMETER;
    if (m->faultFlags & SIM_FLAG_SMBIOS_EMPTY) {
        *returned = 0;
        return SIM_OK;
    }
    simFill(s, 0, sizeof s);
    if (want[0] == 1) {
        uint8_t next = 1;
        s[0] = 1;     /* System Information */
        s[1] = 0x1B;  /* formatted area of SMBIOS 2.4 */
        s[2] = 0x01;  /* handle 0x0001 */
        at = 0x1B;
        s[4] = (uint8_t)putNumbered(s, &at, sizeof s, m->manufacturer, &next);
        s[5] = (uint8_t)putNumbered(s, &at, sizeof s, m->productName, &next);
        s[7] = (uint8_t)putNumbered(s, &at, sizeof s, m->serialNumber, &next);
        simCopy(s + 8, m->uuid, 16);
        s[0x18] = 0x06; /* woken by the power switch */
        if (next == 1 && at < sizeof s)
            s[at++] = 0; /* no strings: the set is two zero bytes */
    } else {
        s[0] = 0;     /* BIOS Information */
        s[1] = 0x18;  /* formatted area */
        s[4] = 1;     /* vendor */
        s[5] = 2;     /* BIOS version */
        s[6] = 0x00;  /* starting segment F000 */
        s[7] = 0xF0;
        s[8] = 3;     /* release date */
        s[9] = 0;     /* ROM size 64 KiB */
        s[10] = 0x80; /* characteristics: PCI, ... */
        s[11] = 0x98;
        s[18] = 0x01;
        s[19] = 0x00;
        at = putString(s, 0x18, sizeof s, "Vornel");
        at = putString(s, at, sizeof s, m->biosVersion);
        at = putString(s, at, sizeof s, "03/14/2024");
    }
    if (at < sizeof s)
        s[at++] = 0;
    if (outLen < at)
        return SIM_BUFFER_SMALL;
    simCopy(out, s, at);
    *returned = at;
    return SIM_OK;
}

static void answerHash(SimMachine *m, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *esi)
{
    if (*esi == 0) {
        m->hashWords[0] = *ebx;
        m->hashWords[1] = *ecx;
        m->hashStep = 1;
        m->hashSerial++;
    } else if (m->hashStep == 0 || *esi != m->hashToken ||
               (m->hashStep == 1 && *ecx != 0) || (m->hashStep > 1 && (*ebx | *ecx) != 0)) {
        m->brokenChains++;
        m->hashStep = 0;
        m->hashToken = 0;
        *eax = SIM_SMI_BAD_CHAIN;
        *esi = 0;
        return;
    } else {
        if (m->hashStep == 1)
            m->hashWords[2] = *ebx;
        m->hashStep++;
    }
    *eax = 0;
    if (m->hashStep == 8) {
        uint8_t rec[12], hash[8];
        wr32(rec, m->hashWords[0]);
        wr32(rec + 4, m->hashWords[1]);
        wr32(rec + 8, m->hashWords[2]);
        simHashPassword(rec, hash);
        *ebx = rd32(hash);
        *ecx = rd32(hash + 4);
        *esi = 0;
        m->hashStep = 0;
        m->hashToken = 0;
        return;
    }
    m->hashToken = 0x48000000u | ((m->hashSerial & 0xFFFFu) << 8) | m->hashStep;
    *esi = m->hashToken;
}

/* An accepted update: take the boot sequences, hand back the further data,
 * and turn a new-password request into its stored form. */
static void acceptUpdate(SimMachine *m, uint8_t *image)
{
    m->updatesThisBoot++;
    simCopy(m->secure, image + 256, SIM_BOOT_SIZE);
    simCopy(image + 256 + SIM_BOOT_SIZE, m->secure + SIM_BOOT_SIZE, SIM_FURTHER_SIZE);

    uint8_t *req = image + SIM_PAP_REQUEST;
    uint8_t codes[12];
    uint32_t n = 0;
    simFill(codes, 0, sizeof codes);
    /* flipByte undoes the flipped form in which the codes arrive. A zero byte ends the request,
       and codes has room for twelve, so SIM_PAP_REQUEST_LEN must not exceed that. */
    while (n < SIM_PAP_REQUEST_LEN && req[n] != 0) {
        codes[n] = flipByte(req[n]);
        n++;
    }
    if (n == 0)
        return;
    /* The stored form goes into the returned image and not into m->cmos. The password takes effect
       once the caller writes those seven bytes to CMOS. */
    simStoredForm(codes, 12, image + layout(m)->pap);
    simFill(req, 0, SIM_PAP_REQUEST_LEN);
}

static SimStatus doSmi(SimMachine *m, const void *in, uint32_t inLen,
                       uint8_t *out, uint32_t outLen, uint32_t *returned)
{
    uint8_t buf[SMI_SECURITY_IN_SIZE];
    SmiBuffer r;
    if (inLen < SMI_HEADER_SIZE)
        return SIM_BAD_PARAMETER;
    if (outLen < SMI_HEADER_SIZE)
        return SIM_BUFFER_SMALL;
    simCopy(&r, in, SMI_HEADER_SIZE);
    if (r.EDX != SMI_COMMAND_PORT)
        return SIM_BAD_PARAMETER;

    /* The function number sits in bits 8-15 of EAX and the signature in the remaining bits, hence
       the mask 0xFFFF00FF. */
    uint32_t fn = (r.EAX >> 8) & 0xFFu;
    int security = (r.EAX & 0xFFFF00FFu) == SMI_SIGNATURE_WORD &&
                   (fn == SMI_FN_UPDATE || fn == SMI_FN_CAPTURE);
    uint32_t size = SMI_HEADER_SIZE;
    if (security) {
        if (r.BufferSize != SECURITY_IMAGE_SIZE || inLen < SMI_SECURITY_IN_SIZE)
            return SIM_BAD_PARAMETER;
        if (outLen < SMI_SECURITY_IN_SIZE)
            return SIM_BUFFER_SMALL;
        size = SMI_SECURITY_IN_SIZE;
    }
    simCopy(buf, in, size);
    if ((r.EAX & 0xFFFF00FFu) == SMI_SIGNATURE_WORD && refused(m, SIM_FAULT_REFUSE_SMI, fn))
        return SIM_REFUSED;

    uint8_t *image = buf + SMI_HEADER_SIZE;
    /* An unknown signature or function still completes with SIM_OK; the refusal is in EAX. Callers
       have to check both the request status and the BIOS result. */
    uint32_t eax = SIM_SMI_UNSUPPORTED;
    if ((r.EAX & 0xFFFF00FFu) == SMI_SIGNATURE_WORD) {
        switch (fn) {
        case SMI_FN_PAP_INSTALLED:
            eax = papInstalled(m) ? 0 : SIM_SMI_NO_PAP;
            break;
        case SMI_FN_CHECK_PAP:
            eax = !papInstalled(m) || papMatches(m, r.EBX, r.ECX) ? 0 : SIM_SMI_DENIED;
            break;
        case SMI_FN_HASH_PAP:
            answerHash(m, &eax, &r.EBX, &r.ECX, &r.ESI);
            break;
        case SMI_FN_CAPTURE:
            /* Fills the image from byte 256 on. The first 256 bytes go back as the caller sent
               them, so CMOS must be read separately. */
            simCopy(image + 256, m->secure, SIM_SECURE_SIZE);
            eax = 0;
            break;
        case SMI_FN_UPDATE:
            /* One update is accepted per boot, and simMachineRestart resets the count. A denied
               attempt does not use it up, because acceptUpdate does the counting. */
            if (m->updatesThisBoot > 0 || (papInstalled(m) && !papMatches(m, r.EBX, r.ECX))) {
                eax = SIM_SMI_DENIED;
            } else {
                acceptUpdate(m, image);
                eax = 0;
            }
            break;
        default:
            break;
        }
    }
    r.EAX = eax;
    /* answerHash changes the registers in r, so the header is copied back over buf before the
       reply goes out. */
    simCopy(buf, &r, SMI_HEADER_SIZE);
    simCopy(out, buf, size);
    *returned = size;
    return SIM_OK;
}

SimStatus simRequest(SimMachine *m, uint32_t code, const void *in, uint32_t inLen,
                     void *out, uint32_t outLen, uint32_t *returned)
{
    uint8_t *o = (uint8_t *)out;
    *returned = 0;
    switch (code) {
    case BIOS_IOCTL_READ_MEMORY:
    case BIOS_IOCTL_SMI:
    case BIOS_IOCTL_GET_SMBIOS:
    case BIOS_IOCTL_READ_CMOS:
    case BIOS_IOCTL_WRITE_CMOS:
        break;
    default:
        return SIM_BAD_REQUEST;
    }
    /* Unknown codes have returned by now and are not counted. Refused requests and those with bad
       arguments are, since both tests come later. */
    m->requestCount++;
    if (refused(m, SIM_FAULT_REFUSE_CODE, code))
        return SIM_REFUSED;
    /* A null out is accepted together with a length of zero; the handlers then compare that length
       with what they need before writing. */
    if (!in || (!o && outLen))
        return SIM_BAD_PARAMETER;
    switch (code) {
    case BIOS_IOCTL_READ_MEMORY: return doMemory(m, in, inLen, o, outLen, returned);
    case BIOS_IOCTL_SMI: return doSmi(m, in, inLen, o, outLen, returned);
    case BIOS_IOCTL_GET_SMBIOS: return doSmbios(m, in, inLen, o, outLen, returned);
    default: return doCmos(m, code, in, inLen, o, outLen, returned);
    }
}
