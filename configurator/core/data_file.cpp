// Loading and saving the CMOS data file: the base record, and the extended
// section when the file is longer than 309 bytes. A file that does not hold
// what its layout says is refused, so that no byte it lacks is ever saved.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "biosservice.h"
#include "cmos_data_file.h"
#include "machine_lock.h"
#include "os.h"
#include "data_file.h"

CmosBuffers cmosBuffers(CmosData &data)
{
    CmosBuffers b;
    b.image = data.image;
    b.imageSize = sizeof data.image;
    b.bootSeq = data.bootSeq;
    b.bootSeqSize = sizeof data.bootSeq;
    b.eeprom = data.extended ? data.eeprom.data() : NULL;
    b.eepromSize = data.extended ? data.eeprom.size() : 0;
    return b;
}

static_assert(sizeof(CmosData::image) == cmosfile::kImageSize, "image");
static_assert(sizeof(CmosData::biosId) == cmosfile::kBiosIdSize, "BIOS ID");
static_assert(sizeof(CmosData::creatorTag) == cmosfile::kCreatorTagSize, "creator tag");
static_assert(sizeof(CmosData::bootSeq) == cmosfile::kBootSeqSize, "boot sequences");
static_assert(sizeof(CmosData::lead1) == cmosfile::kLeadingFieldSize, "leading field");
static_assert(sizeof(CmosData::trail1) == cmosfile::kTrailingFieldSize, "trailing field");

namespace {
// The file being read, the name its complaints give and how they end.
struct Reader {
    FILE *f;
    const char *name;
    const char *note;

    Refusal refuseFile(const char *why) const { return refuse(textOf("The %s %s%s.\n", name, why, note)); }
};
} // namespace

static Refusal readExact(const Reader &r, void *to, size_t count)
{
    if (count && fread(to, 1, count, r.f) != count)
        return r.refuseFile("ends inside its extended section");
    return Refusal();
}

// A fixed-width hexadecimal field: optional leading white space, then
// digits up to the end of the field. Reading it by width rather than with
// "%4x" keeps a length from running on into the block after it.
static Refusal readHexField(const Reader &r, size_t width, uint32_t &v)
{
    char field[cmosfile::kCheckTextSize];
    if (Refusal e = readExact(r, field, width))
        return e;
    size_t i = 0;
    while (i < width && (field[i] == ' ' || field[i] == '\t' || field[i] == '\n' || field[i] == '\r'))
        i++;
    if (i == width)
        return r.refuseFile("has an empty length or check field in its extended section");
    v = 0;
    for (; i < width; i++) {
        int d = biosHexDigit(field[i]);
        if (d < 0)
            return r.refuseFile("has a length or check field in its extended section that is not hexadecimal");
        v = v * 16u + (uint32_t)d;
    }
    return Refusal();
}

static Refusal readBlock(const Reader &r, uint8_t *lead, std::vector<uint8_t> &block, uint32_t *check,
                         uint8_t *trail)
{
    uint32_t length = 0;
    Refusal e;
    if ((e = readExact(r, lead, cmosfile::kLeadingFieldSize)) || (e = readHexField(r, cmosfile::kLengthTextSize, length)))
        return e;
    try {
        block.assign(length, 0);
    } catch (const std::bad_alloc &) {
        return refuse("memory allocation failed");
    }
    if ((e = readExact(r, block.data(), length)) || (e = readHexField(r, cmosfile::kCheckTextSize, *check)))
        return e;
    return readExact(r, trail, cmosfile::kTrailingFieldSize);
}

Refusal loadCmosFile(CmosData &d, const char *fileName, const char *subject, const char *unchangedNote)
{
    snprintf(d.fileName, sizeof d.fileName, "%s", fileName);
    if (subject)
        snprintf(d.subject, sizeof d.subject, "%s", subject);
    else
        snprintf(d.subject, sizeof d.subject, "CMOS file %s", fileName);
    const char *name = d.fileName;
    FileOwner file(biosOpenForReading(name, "rb"));
    if (!file)
        return refuse(textOf("The %s failed to open. %s\n", d.subject, strerror(errno)));
    Reader r = { file.get(), d.subject, unchangedNote };
    long length = -1;
    if (fseek(r.f, 0, SEEK_END) == 0)
        length = ftell(r.f);
    if (length < 0 || fseek(r.f, 0, SEEK_SET) != 0)
        return r.refuseFile("cannot be measured");
    if ((size_t)length < cmosfile::kBaseRecordSize) {
        char why[64];
        snprintf(why, sizeof why, "holds %ld bytes, fewer than the %u of a CMOS file", length,
                 (unsigned)cmosfile::kBaseRecordSize);
        return r.refuseFile(why);
    }
    d.extended = false;
    d.eeprom.clear();
    d.block2.clear();
    d.check1 = d.check2 = 0;
    d.buildId[0] = 0;
    uint8_t base[cmosfile::kBaseRecordSize];
    if (fread(base, 1, sizeof base, r.f) != sizeof base)
        return r.refuseFile("could not be read");
    memcpy(d.image, base + cmosfile::kImageOffset, sizeof d.image);
    memcpy(d.biosId, base + cmosfile::kBiosIdOffset, sizeof d.biosId);
    d.fixedByte = base[cmosfile::kFixedByteOffset];
    memcpy(d.creatorTag, base + cmosfile::kCreatorTagOffset, sizeof d.creatorTag);
    memcpy(d.bootSeq, base + cmosfile::kBootSeqOffset, sizeof d.bootSeq);
    if ((size_t)length > cmosfile::kExtendedThreshold) {
        Refusal e;
        if ((e = readBlock(r, d.lead1, d.eeprom, &d.check1, d.trail1)) ||
            (e = readBlock(r, d.lead2, d.block2, &d.check2, d.trail2)))
            return e;
        d.extended = true;
        size_t at = cmosfile::kBlock2BuildIdOffset;
        if (d.block2.size() >= at + 2) {
            d.buildId[0] = (char)d.block2[at];
            d.buildId[1] = (char)d.block2[at + 1];
            d.buildId[2] = 0;
        }
    }
    return Refusal();
}

static void append(std::vector<uint8_t> &out, const void *p, size_t n)
{
    out.insert(out.end(), (const uint8_t *)p, (const uint8_t *)p + n);
}

static void appendBlock(std::vector<uint8_t> &out, const uint8_t *lead, const std::vector<uint8_t> &block,
                        uint32_t check, const uint8_t *trail)
{
    char length[8], checkText[16];
    snprintf(length, sizeof length, "%4.4x", (unsigned)block.size());
    snprintf(checkText, sizeof checkText, "%8.8lx", (unsigned long)check);
    append(out, lead, cmosfile::kLeadingFieldSize);
    append(out, length, cmosfile::kLengthTextSize);
    append(out, block.data(), block.size());
    append(out, checkText, cmosfile::kCheckTextSize);
    append(out, trail, cmosfile::kTrailingFieldSize);
}

std::vector<uint8_t> cmosFileBytes(const CmosData &d)
{
    std::vector<uint8_t> out;
    append(out, d.image, sizeof d.image);
    append(out, d.biosId, sizeof d.biosId);
    append(out, &d.fixedByte, 1);
    append(out, d.creatorTag, sizeof d.creatorTag);
    append(out, d.bootSeq, sizeof d.bootSeq);
    if (d.extended) {
        appendBlock(out, d.lead1, d.eeprom, d.check1, d.trail1);
        appendBlock(out, d.lead2, d.block2, d.check2, d.trail2);
    }
    return out;
}

bool cmosFileHolds(const CmosData &d)
{
    std::vector<uint8_t> want = cmosFileBytes(d);
    // One byte more than wanted, so that a longer file is told apart.
    std::vector<char> got(want.size() + 1);
    size_t n = 0;
    int error = 0;
    return osReadRegularFile(d.fileName, got.data(), got.size(), &n, &error) == OS_READ_OK && n == want.size() &&
           memcmp(got.data(), want.data(), n) == 0;
}

FolderHold::~FolderHold() { release(); }

void FolderHold::release()
{
    osUnlockMachine(lock_);
    lock_ = OS_INVALID_HANDLE;
}

Refusal FolderHold::take(const char *file)
{
    if (held())
        return Refusal();
    int taken = osLockFolderOf(file, &lock_);
    if (taken == OS_LOCK_HELD)
        return Refusal();
    lock_ = OS_INVALID_HANDLE;
    if (taken == OS_LOCK_BUSY)
        return refuse(textOf("The CMOS file %s could not be saved: another run is saving in its folder.\n", file));
    return refuse(textOf("The CMOS file %s could not be saved: its folder could not be locked. %s\n", file,
                         osLastErrorText()));
}

namespace {
Refusal createTemporary(const char *name, const char *tmp, FILE *&f)
{
    f = nullptr;
    char why[512];
    int created = osCreateTemporary(tmp, 1, &f, why, sizeof why);
    if (created == OS_TEMPORARY_TOO_LONG)
        return refuse(textOf("The CMOS file %s could not be saved: the name of its temporary file %s would be longer "
                             "than %d characters.\n",
                             name, tmp, OS_NAME_MAX));
    if (created != OS_TEMPORARY_CREATED)
        return refuse(textOf("The CMOS file %s could not be saved: its temporary file %s could not be created. %s\n",
                             name, tmp, why));
    return Refusal();
}
} // namespace

Refusal saveCmosFile(const CmosData &d, const FolderHold *folder)
{
    const char *name = d.fileName;
    // Written next to the file and moved over it, so that a failed save
    // leaves the previous file as it was. The temporary name is one anybody
    // can guess: it is only ever created new, never opened through.
    char tmp[kDataNameMax + 8];
    snprintf(tmp, sizeof tmp, "%s.tv~", name);
    FolderHold own;
    FILE *f;
    Refusal e;
    if ((!folder || !folder->held()) && (e = own.take(name)))
        return e;
    if ((e = createTemporary(name, tmp, f)))
        return e;
    std::vector<uint8_t> bytes = cmosFileBytes(d);
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int err = errno;
    if (fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        remove(tmp);
        return refuse(textOf("The CMOS file %s could not be saved. %s\n", name, strerror(err)));
    }
    // The seam reports only that the move failed (on Windows errno is not
    // set), so the reason is ours rather than a stale system text.
    OsKeptCopies kept;
    int replaced = osReplaceFileKeeping(tmp, name, &kept);
    if (replaced == OS_REPLACE_STRANDED) {
        // Either copy may be the last: both stay, where no save takes them back.
        if (kept.old.empty())
            return refuse(textOf("The CMOS file %s could not be saved: the edit is kept in %s\n", name,
                                 kept.edit.c_str()));
        return refuse(textOf("The CMOS file %s could not be saved: the edit is kept in %s, the previous file in %s\n",
                             name, kept.edit.c_str(), kept.old.c_str()));
    }
    if (replaced != 0) {
        remove(tmp);
        if (replaced == OS_REPLACE_READ_ONLY)
            return refuse(textOf("The CMOS file %s is read-only; it is not changed.\n", name));
        return refuse(textOf("The CMOS file %s could not be saved. The previous file could not be replaced.\n", name));
    }
    return Refusal();
}
