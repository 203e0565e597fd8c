/*
 * Feeds the library a pretend BIOS driver through a table of four functions and gives the tests
 * their text helpers. The functions are plain ones, so they reach the live FakeBios through one
 * file-wide pointer; a second object alive at the same time would take it over. A control request
 * is recorded first, then refused or answered from that object's CMOS, segment, SMBIOS bytes or
 * SMI callback. The capture classes swap a standard stream for a scratch file by descriptor and
 * put the original back when done.
 */
#include "fake_bios.h"

#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define dupFd _dup
#define dup2Fd _dup2
#define closeFd _close
#define filenoOf _fileno
#else
#include <unistd.h>
#define dupFd dup
#define dup2Fd dup2
#define closeFd close
#define filenoOf fileno
#endif

// ctest runs the tests of one binary as parallel processes: scratch names
// carry the process id so that they never meet.
static long scratchPid()
{
#ifdef _WIN32
    return (long)_getpid();
#else
    return (long)getpid();
#endif
}


static FakeBios *g_fake = nullptr;
static OsHandle const FAKE_HANDLE = (OsHandle)(intptr_t)0x1234;

static OsHandle fakeOpen(const char *path, uint32_t access, uint32_t share, uint32_t disposition)
{
    FakeBios &f = *g_fake;
    f.openPath = path;
    f.openAccess = access;
    f.openShare = share;
    f.openDisposition = disposition;
    if (f.openFails) {
        f.lastError = 2;
        return OS_INVALID_HANDLE;
    }
    return FAKE_HANDLE;
}

static int fakeIoctl(OsHandle h, uint32_t code, const void *in, uint32_t inLen, void *out,
                     uint32_t outLen, uint32_t *returned)
{
    FakeBios &f = *g_fake;
    const uint8_t *src = static_cast<const uint8_t *>(in);
    Request r{ h, code, std::vector<uint8_t>(src, src + inLen), outLen };
    f.requests.push_back(r);
    uint8_t *dst = static_cast<uint8_t *>(out);
    *returned = 0;
    // The request is already in the list here, so refused ones count too: refuseAt 7 stops the
    // eighth request. The output buffer stays untouched, and -1 matches no index.
    if ((int)f.requests.size() - 1 == f.refuseAt || code == f.refuseCode) {
        f.lastError = 31;
        return 0;
    }
    switch (code) {
    case BIOS_IOCTL_SMI: {
        std::vector<uint8_t> answer(outLen, 0);
        memcpy(answer.data(), src, inLen < outLen ? inLen : outLen);
        // The echo carries the request's own EAX, so it is cleared here; without a callback the
        // SMI then reports 0.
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
        // Rebuilds the 8-bit location from index and port pair: index 0x10 on the high index port
        // gives 0x90.
        unsigned loc = src[2] | (src[0] == CMOS_INDEX_PORT_HIGH ? 0x80 : 0);
        if (code == BIOS_IOCTL_WRITE_CMOS)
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
        // smbiosReturned changes the reported length alone, so a test can claim more or fewer
        // bytes than were copied.
        memcpy(dst, f.smbios.data(), n);
        *returned = f.smbiosReturned >= 0 ? (uint32_t)f.smbiosReturned : (uint32_t)n;
        return 1;
    }
    }
    f.lastError = 1;
    return 0;
}

static void fakeClose(OsHandle) {}
static uint32_t fakeLastError(void) { return g_fake ? g_fake->lastError : 0; }

static const BiosChannelOps fakeOps = { fakeOpen, fakeIoctl, fakeClose, fakeLastError };

FakeBios::FakeBios()
{
    // The pointer and the channel must both be in place before GetBIOSHANDLE, which ends up in
    // fakeOpen and dereferences g_fake. A test of a failing open has to close this handle and open
    // again.
    g_fake = this;
    biosSetChannel(&fakeOps);
    biosSetVerbose(0);
    biosSetProgram(BIOS_PROGRAM_KESTA);
    GetBIOSHANDLE();
}

FakeBios::~FakeBios()
{
    // Closing comes first, while the fake channel is still installed to receive it.
    CloseBIOSHANDLE();
    biosSetChannel(nullptr);
    biosSetVerbose(0);
    g_fake = nullptr;
}

std::vector<Request> FakeBios::ofCode(uint32_t code) const
{
    std::vector<Request> r;
    for (const Request &q : requests)
        if (q.code == code)
            r.push_back(q);
    return r;
}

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

StdoutCapture::StdoutCapture()
{
    static int serial = 0;
    path_ = "biosservice_stdout_" + std::to_string(scratchPid()) + "_" + std::to_string(++serial) + ".txt";
    // Text still buffered from before would otherwise land in the scratch file.
    fflush(stdout);
    FILE *f = fopen(path_.c_str(), "w+b");
    file_ = f;
    if (!f)
        return;
    saved_ = dupFd(filenoOf(stdout));
    dup2Fd(filenoOf(f), filenoOf(stdout));
}

// Ends the capture on the first call and returns the kept text on later ones. The destructor
// relies on this to restore stdout when a test leaves early.
std::string StdoutCapture::text()
{
    if (finished_)
        return done_;
    finished_ = true;
    FILE *f = static_cast<FILE *>(file_);
    if (!f)
        return done_;
    // Flushing must precede the switch back, or the last buffered text would go to the real stdout
    // and be missing from the result.
    fflush(stdout);
    dup2Fd(saved_, filenoOf(stdout));
    closeFd(saved_);
    // Both descriptors share one file position, which the writes have left at the end.
    fseek(f, 0, SEEK_SET);
    std::string raw;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        raw.append(buf, n);
    fclose(f);
    remove(path_.c_str());
    for (size_t i = 0; i < raw.size(); i++)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n'))
            done_ += raw[i];
    return done_;
}

StdoutCapture::~StdoutCapture() { text(); }

std::vector<std::string> splitLines(const std::string &s)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(s.substr(start));
            break;
        }
        lines.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::string hex8(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "%8.8lx", (unsigned long)v);
    return b;
}

StdinFromEmptyFile::StdinFromEmptyFile()
{
    // The name has no serial number, so one process may hold one such object at a time.
    stdinPath_ = "biosservice_stdin_" + std::to_string(scratchPid()) + ".txt";
    FILE *f = fopen(stdinPath_.c_str(), "w+b");
    file_ = f;
    if (!f)
        return;
    saved_ = dupFd(filenoOf(stdin));
    dup2Fd(filenoOf(f), filenoOf(stdin));
}

StdinFromEmptyFile::~StdinFromEmptyFile()
{
    FILE *f = static_cast<FILE *>(file_);
    if (!f)
        return;
    dup2Fd(saved_, filenoOf(stdin));
    closeFd(saved_);
    fclose(f);
    remove(stdinPath_.c_str());
}

void expectLines(const std::vector<std::string> &got, size_t from,
                 const std::vector<std::string> &want)
{
    // Stops this function before the loop could index past the end; extra lines in got are
    // allowed.
    ASSERT_GE(got.size(), from + want.size());
    for (size_t i = 0; i < want.size(); i++) {
        const std::string &w = want[i];
        const std::string &g = got[from + i];
        size_t tag = w.find("<ptr>");
        if (tag != std::string::npos) {
            EXPECT_EQ(g.substr(0, tag), w.substr(0, tag)) << "line " << from + i;
            EXPECT_GT(g.size(), tag) << "line " << from + i;
        } else {
            EXPECT_EQ(g, w) << "line " << from + i;
        }
    }
}

size_t indexOf(const std::vector<std::string> &lines, const std::string &line, size_t from)
{
    for (size_t i = from; i < lines.size(); i++)
        if (lines[i] == line)
            return i;
    return lines.size();
}

