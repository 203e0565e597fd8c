#include "fake_bios.h"

#include <stdio.h>
#include <string.h>

// The channel functions carry no context argument, so they find their object here; only one
// FakeBios can be live at a time.
static FakeBios *g_fake = nullptr;
static OsHandle const FAKE_HANDLE = (OsHandle)(intptr_t)0x1234;

static OsHandle fakeOpen(const char *path, uint32_t access, uint32_t share, uint32_t disposition)
{
    // The arguments are recorded before the failure check, so a test can inspect a refused open
    // too.
    FakeBios &f = *g_fake;
    f.openPath = path;
    f.openAccess = access;
    f.openShare = share;
    f.openDisposition = disposition;
    if (f.openFails) {
        f.lastError = 2;
        return OS_INVALID_HANDLE;
    }
    if (f.forwardTo)
        return f.forwardTo->open(path, access, share, disposition);
    return FAKE_HANDLE;
}

static int machineAnswer(FakeBios &f, const Request &r, uint8_t *dst, uint32_t outLen,
                         uint32_t *returned)
{
    const uint8_t *src = r.in.data();
    uint32_t inLen = (uint32_t)r.in.size();
    switch (r.code) {
    case BIOS_IOCTL_SMI: {
        std::vector<uint8_t> answer(outLen, 0);
        memcpy(answer.data(), src, inLen < outLen ? inLen : outLen);
        putLe32(answer.data(), 0);
        if (f.smi)
            f.smi(r.in, answer.data(), outLen);
        uint32_t n = f.smiReturned >= 0 && (uint32_t)f.smiReturned < outLen ? (uint32_t)f.smiReturned : outLen;
        memcpy(dst, answer.data(), n);
        *returned = n;
        return 1;
    }
    case BIOS_IOCTL_READ_CMOS:
    case BIOS_IOCTL_WRITE_CMOS: {
        unsigned loc = src[2] | (src[0] == CMOS_INDEX_PORT_HIGH ? 0x80 : 0);
        if (r.code == BIOS_IOCTL_WRITE_CMOS)
            f.cmos[loc] = src[3];
        else
            dst[0] = f.cmos[loc];
        *returned = 1;
        return 1;
    }
    case BIOS_IOCTL_READ_MEMORY: {
        uint32_t count = le32(src + 4);
        if (count > f.segment.size() || count > outLen)
            return 0;
        if (f.memoryReturned >= 0 && (uint32_t)f.memoryReturned < count)
            count = (uint32_t)f.memoryReturned;
        memcpy(dst, f.segment.data(), count);
        *returned = count;
        return 1;
    }
    case BIOS_IOCTL_GET_SMBIOS: {
        memset(dst, 0, outLen);
        size_t n = f.smbios.size() < outLen ? f.smbios.size() : outLen;
        if (n) // an empty answer has no data() to copy from
            memcpy(dst, f.smbios.data(), n);
        *returned = f.smbiosReturned >= 0 ? (uint32_t)f.smbiosReturned : (uint32_t)n;
        return 1;
    }
    }
    f.lastError = 1;
    return 0;
}

static int fakeIoctl(OsHandle h, uint32_t code, const void *in, uint32_t inLen, void *out,
                     uint32_t outLen, uint32_t *returned)
{
    FakeBios &f = *g_fake;
    const uint8_t *src = static_cast<const uint8_t *>(in);
    Request r{ h, code, std::vector<uint8_t>(src, src + inLen), outLen };
    // Refused requests are recorded as well, so refuseAt counts them: 2 refuses the third request
    // made.
    f.requests.push_back(r);
    uint8_t *dst = static_cast<uint8_t *>(out);
    *returned = 0;
    if (f.refuseAll || (int)f.requests.size() - 1 == f.refuseAt || code == f.refuseCode) {
        f.lastError = 31;
        return 0;
    }
    int ok = f.forwardTo ? f.forwardTo->ioctl(h, code, in, inLen, out, outLen, returned)
                         : machineAnswer(f, r, dst, outLen, returned);
    // Runs last, so it can alter a good answer from either source, its length included.
    if (ok && f.answered)
        f.answered(r, dst, outLen, returned);
    return ok;
}

static void fakeClose(OsHandle h)
{
    if (g_fake && g_fake->forwardTo)
        g_fake->forwardTo->close(h);
}

static uint32_t fakeLastError(void)
{
    if (!g_fake)
        return 0;
    // An error set here wins; the real channel is asked only while ours is 0.
    if (g_fake->forwardTo && !g_fake->openFails && g_fake->lastError == 0)
        return g_fake->forwardTo->lastError();
    return g_fake->lastError;
}

static const BiosChannelOps fakeOps = { fakeOpen, fakeIoctl, fakeClose, fakeLastError };

FakeBios::FakeBios(Open open)
{
    // Must come before GetBIOSHANDLE, since fakeOpen works through this pointer.
    g_fake = this;
    biosSetChannel(&fakeOps);
    biosSetVerbose(0);
    biosSetProgram(BIOS_PROGRAM_KESTA);
    if (open == OPEN_HANDLE)
        GetBIOSHANDLE();
}

FakeBios::~FakeBios() { release(); }

void FakeBios::release()
{
    CloseBIOSHANDLE();
    biosSetChannel(nullptr);
    biosSetVerbose(0);
    biosSetSecretLocations(nullptr, 0);
    g_fake = nullptr;
}

void FakeBios::restart(Open open)
{
    CloseBIOSHANDLE();
    requests.clear();
    lastError = 0;
    g_fake = this;
    biosSetChannel(&fakeOps);
    biosSetVerbose(0);
    biosSetSecretLocations(nullptr, 0);
    biosSetProgram(BIOS_PROGRAM_KESTA);
    if (open == OPEN_HANDLE)
        GetBIOSHANDLE();
}

std::vector<Request> FakeBios::ofCode(uint32_t code) const
{
    std::vector<Request> r;
    for (const Request &q : requests)
        if (q.code == code)
            r.push_back(q);
    return r;
}

void FakeBios::setBiosVersion(const std::string &version)
{
    smbios = smbiosBiosInfo(1, { version });
}

// Builds an SMBIOS type 0 structure: a 0x18-byte header, then the strings, each with its zero, and
// one more zero to end the set. The version 1.2 alone gives 24 + 4 + 1 = 29 bytes. An empty list
// still needs two zeros. versionString counts from 1.
std::vector<uint8_t> smbiosBiosInfo(uint8_t versionString, const std::vector<std::string> &strings)
{
    std::vector<uint8_t> s(0x18, 0);
    s[0] = 0;
    s[1] = 0x18;
    s[4] = 1;
    s[5] = versionString;
    for (const std::string &str : strings) {
        s.insert(s.end(), str.begin(), str.end());
        s.push_back(0);
    }
    if (strings.empty())
        s.push_back(0);
    s.push_back(0);
    return s;
}

// Bytes 78 56 34 12 give 0x12345678, whatever the byte order of the host.
uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

uint32_t le32(const std::vector<uint8_t> &v, size_t at) { return le32(v.data() + at); }

void putLe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// Pads with zeros to 8 lowercase digits: 0x1F gives 0000001f.
std::string hex8(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "%8.8lx", (unsigned long)v);
    return b;
}
