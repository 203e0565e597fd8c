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

[[noreturn]] static void refuseFile(const char *subject, const char *why)
{
    tvPrintf("The %s %s%s.\n", subject, why, tvUnchangedNote());
    tarvexExit(1);
}

namespace {
// The file being read and the name its complaints give.
struct Reader {
    FILE *f;
    const char *name;
};
} // namespace

static void readExact(const Reader &r, void *to, size_t count)
{
    if (count && fread(to, 1, count, r.f) != count)
        refuseFile(r.name, "ends inside its extended section");
}

// A fixed-width hexadecimal field: optional leading white space, then
// digits up to the end of the field. Reading it by width rather than with
// "%4x" keeps a length from running on into the block after it.
static uint32_t readHexField(const Reader &r, size_t width)
{
    char field[cmosfile::kCheckTextSize];
    readExact(r, field, width);
    size_t i = 0;
    while (i < width && (field[i] == ' ' || field[i] == '\t' || field[i] == '\n' || field[i] == '\r'))
        i++;
    if (i == width)
        refuseFile(r.name, "has an empty length or check field in its extended section");
    uint32_t v = 0;
    for (; i < width; i++) {
        int d = biosHexDigit(field[i]);
        if (d < 0)
            refuseFile(r.name, "has a length or check field in its extended section that is not hexadecimal");
        v = v * 16u + (uint32_t)d;
    }
    return v;
}

static void readBlock(const Reader &r, uint8_t *lead, std::vector<uint8_t> &block, uint32_t *check,
                      uint8_t *trail)
{
    readExact(r, lead, cmosfile::kLeadingFieldSize);
    uint32_t length = readHexField(r, cmosfile::kLengthTextSize);
    try {
        block.assign(length, 0);
    } catch (const std::bad_alloc &) {
        tvPrintf("memory allocation failed");
        tarvexExit(1);
    }
    readExact(r, block.data(), length);
    *check = readHexField(r, cmosfile::kCheckTextSize);
    readExact(r, trail, cmosfile::kTrailingFieldSize);
}

void loadCmosFile(CmosData &d, const char *fileName, const char *subject)
{
    snprintf(d.fileName, sizeof d.fileName, "%s", fileName);
    if (subject)
        snprintf(d.subject, sizeof d.subject, "%s", subject);
    else
        snprintf(d.subject, sizeof d.subject, "CMOS file %s", fileName);
    const char *name = d.fileName;
    FileOwner file(openForReading(name, "rb"));
    if (!file) {
        tvPrintf("The %s failed to open. %s\n", d.subject, strerror(errno));
        tarvexExit(1);
    }
    Reader r = { file.get(), d.subject };
    long length = -1;
    if (fseek(r.f, 0, SEEK_END) == 0)
        length = ftell(r.f);
    if (length < 0 || fseek(r.f, 0, SEEK_SET) != 0)
        refuseFile(r.name, "cannot be measured");
    if ((size_t)length < cmosfile::kBaseRecordSize) {
        char why[64];
        snprintf(why, sizeof why, "holds %ld bytes, fewer than the %u of a CMOS file", length,
                 (unsigned)cmosfile::kBaseRecordSize);
        refuseFile(r.name, why);
    }
    d.extended = false;
    d.eeprom.clear();
    d.block2.clear();
    d.check1 = d.check2 = 0;
    d.buildId[0] = 0;
    uint8_t base[cmosfile::kBaseRecordSize];
    if (fread(base, 1, sizeof base, r.f) != sizeof base)
        refuseFile(r.name, "could not be read");
    memcpy(d.image, base + cmosfile::kImageOffset, sizeof d.image);
    memcpy(d.biosId, base + cmosfile::kBiosIdOffset, sizeof d.biosId);
    d.fixedByte = base[cmosfile::kFixedByteOffset];
    memcpy(d.creatorTag, base + cmosfile::kCreatorTagOffset, sizeof d.creatorTag);
    memcpy(d.bootSeq, base + cmosfile::kBootSeqOffset, sizeof d.bootSeq);
    if ((size_t)length > cmosfile::kExtendedThreshold) {
        readBlock(r, d.lead1, d.eeprom, &d.check1, d.trail1);
        readBlock(r, d.lead2, d.block2, &d.check2, d.trail2);
        d.extended = true;
        size_t at = cmosfile::kBlock2BuildIdOffset;
        if (d.block2.size() >= at + 2) {
            d.buildId[0] = (char)d.block2[at];
            d.buildId[1] = (char)d.block2[at + 1];
            d.buildId[2] = 0;
        }
    }
}

static bool writeAll(FILE *f, const void *p, size_t n) { return fwrite(p, 1, n, f) == n; }

static bool writeBlock(FILE *f, const uint8_t *lead, const std::vector<uint8_t> &block, uint32_t check,
                       const uint8_t *trail)
{
    char length[8], checkText[16];
    snprintf(length, sizeof length, "%4.4x", (unsigned)block.size());
    snprintf(checkText, sizeof checkText, "%8.8lx", (unsigned long)check);
    return writeAll(f, lead, cmosfile::kLeadingFieldSize) &&
           writeAll(f, length, cmosfile::kLengthTextSize) && writeAll(f, block.data(), block.size()) &&
           writeAll(f, checkText, cmosfile::kCheckTextSize) &&
           writeAll(f, trail, cmosfile::kTrailingFieldSize);
}

namespace {
// Every save in a folder holds the folder's lock: a temporary file there
// that no save holds is a dead run's, and is taken back.
class FolderHold {
public:
    explicit FolderHold(const char *file)
    {
        int taken = osLockFolderOf(file, &lock_);
        if (taken == OS_LOCK_HELD)
            return;
        if (taken == OS_LOCK_BUSY)
            tvPrintf("The CMOS file %s could not be saved: another run is saving in its folder.\n", file);
        else
            tvPrintf("The CMOS file %s could not be saved: its folder could not be locked. %s\n", file,
                     osLastErrorText());
        tarvexExit(1);
    }
    ~FolderHold() { osUnlockMachine(lock_); }
    FolderHold(const FolderHold &) = delete;
    FolderHold &operator=(const FolderHold &) = delete;

private:
    OsHandle lock_ = OS_INVALID_HANDLE;
};

FILE *createTemporary(const char *name, const char *tmp)
{
    FILE *f = nullptr;
    char why[512];
    int created = osCreateTemporary(tmp, 1, &f, why, sizeof why);
    if (created == OS_TEMPORARY_TOO_LONG) {
        tvPrintf("The CMOS file %s could not be saved: the name of its temporary file %s would be longer than "
                 "%d characters.\n",
                 name, tmp, OS_NAME_MAX);
        tarvexExit(1);
    }
    if (created != OS_TEMPORARY_CREATED) {
        tvPrintf("The CMOS file %s could not be saved: its temporary file %s could not be created. %s\n", name,
                 tmp, why);
        tarvexExit(1);
    }
    return f;
}
} // namespace

void saveCmosFile(const CmosData &d)
{
    const char *name = d.fileName;
    // Written next to the file and moved over it, so that a failed save
    // leaves the previous file as it was. The temporary name is one anybody
    // can guess: it is only ever created new, never opened through.
    char tmp[kDataNameMax + 8];
    snprintf(tmp, sizeof tmp, "%s.tv~", name);
    FolderHold hold(name);
    FILE *f = createTemporary(name, tmp);
    bool ok = writeAll(f, d.image, sizeof d.image) && writeAll(f, d.biosId, sizeof d.biosId) &&
              writeAll(f, &d.fixedByte, 1) && writeAll(f, d.creatorTag, sizeof d.creatorTag) &&
              writeAll(f, d.bootSeq, sizeof d.bootSeq);
    if (ok && d.extended)
        ok = writeBlock(f, d.lead1, d.eeprom, d.check1, d.trail1) &&
             writeBlock(f, d.lead2, d.block2, d.check2, d.trail2);
    int err = errno;
    if (fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        remove(tmp);
        tvPrintf("The CMOS file %s could not be saved. %s\n", name, strerror(err));
        tarvexExit(1);
    }
    // The seam reports only that the move failed (on Windows errno is not
    // set), so the reason is ours rather than a stale system text.
    OsKeptCopies kept;
    int replaced = osReplaceFileKeeping(tmp, name, &kept);
    if (replaced == OS_REPLACE_STRANDED) {
        // Either copy may be the last: both stay, where no save takes them back.
        if (kept.old.empty())
            tvPrintf("The CMOS file %s could not be saved: the edit is kept in %s\n", name, kept.edit.c_str());
        else
            tvPrintf("The CMOS file %s could not be saved: the edit is kept in %s, the previous file in %s\n", name,
                     kept.edit.c_str(), kept.old.c_str());
        tarvexExit(1);
    }
    if (replaced != 0) {
        remove(tmp);
        if (replaced == OS_REPLACE_READ_ONLY)
            tvPrintf("The CMOS file %s is read-only; it is not changed.\n", name);
        else
            tvPrintf("The CMOS file %s could not be saved. The previous file could not be replaced.\n", name);
        tarvexExit(1);
    }
}
