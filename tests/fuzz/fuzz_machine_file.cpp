// The simulator's machine-file reader (simMachineParse), which every
// whole-run test sets its machine up with. Input: a machine file.
//
// Checked beyond the sanitizers: a machine that loads, written out again
// as a machine file of its every part (CMOS, secure bytes, version, added
// items, faults), loads to the same machine; a file that does not load
// names a line it has, leaves the machine as it was, and the lines before
// that one load.
#include <stdio.h>
#include <string.h>

#include <string>

#include "bios/model.h"
#include "fuzz_support.h"

namespace {

void hexBytes(std::string &out, const uint8_t *bytes, size_t n)
{
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, " %02X", bytes[i]);
        out += b;
    }
    out += "\n";
}

std::string line(const char *format, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0)
{
    char text[96];
    snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

// The whole machine as a description; check values as they are.
std::string describe(const SimMachine &m)
{
    std::string out;
    if (m.build == SIM_BUILD_8R)
        out += "build 8R\n";
    out += std::string("bios ") + std::string(m.biosVersion, strnlen(m.biosVersion, SIM_VERSION_MAX)) + "\n";
    // In rows at their offsets, so that an offset read wrong shows.
    struct Block { const char *word; const uint8_t *bytes; unsigned size, row; } blocks[] = {
        { "cmos", m.cmos, SIM_CMOS_SIZE, 16 },
        { "boot", m.secure, SIM_BOOT_SIZE, 8 },
        { "data", m.secure + SIM_BOOT_SIZE, SIM_FURTHER_SIZE, 16 },
    };
    for (const Block &b : blocks)
        for (unsigned at = 0; at < b.size; at += b.row) {
            out += std::string(b.word) + line(" %02X", at);
            hexBytes(out, b.bytes + at, b.size - at < b.row ? b.size - at : b.row);
        }
    for (uint32_t i = 0; i < m.extraCount; i++) {
        const uint8_t *it = m.extraItems[i];
        unsigned d = it[1] | (it[2] << 8);
        out += line("nvram %02X %03X %u\n", it[0], d & 0xFFF, (d >> 12) + 1);
    }
    for (uint32_t i = 0; i < m.faultCount; i++) {
        const SimFault &f = m.faults[i];
        switch (f.kind) {
        case SIM_FAULT_REFUSE_CODE: out += line("fault refuse %08X %u %u\n", f.key, f.first, f.count); break;
        case SIM_FAULT_REFUSE_SMI: out += line("fault refuse-smi %02X %u %u\n", f.key, f.first, f.count); break;
        case SIM_FAULT_CMOS_WRITE: out += line("fault cmos-write %02X\n", f.key); break;
        case SIM_FAULT_CMOS_SHORT_READ: out += line("fault cmos-read-short %02X\n", f.key); break;
        default: fuzzFail("a loaded machine holds a fault of no kind");
        }
    }
    static const struct { uint32_t flag; const char *text; } flags[] = {
        { SIM_FLAG_SMBIOS_EMPTY, "fault smbios-empty\n" },   { SIM_FLAG_NO_TERMINATOR, "fault nvram no-terminator\n" },
        { SIM_FLAG_NO_NVRAM_LIST, "fault nvram missing\n" }, { SIM_FLAG_NO_BCPNV, "fault bcpnv missing\n" },
        { SIM_FLAG_NO_DEVICE, "fault no-device\n" },
    };
    for (const auto &f : flags)
        if (m.faultFlags & f.flag)
            out += f.text;
    if (m.truncateItems)
        out += line("fault nvram truncate %u\n", m.truncateItems);
    out += "checks keep\n";
    return out;
}

int lineCount(const uint8_t *data, size_t size)
{
    int n = size ? 1 : 0;
    for (size_t i = 0; i + 1 < size; i++)
        n += data[i] == '\n';
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    SimMachine m;
    memset(&m, 0xA5, sizeof m);
    SimMachine untouched = m;
    int rc = simMachineParse(&m, text, size);
    if (rc != 0) {
        if (rc < 1 || rc > lineCount(data, size))
            fuzzFail("a failed load names a line the file does not have");
        if (memcmp(&m, &untouched, sizeof m) != 0)
            fuzzFail("a failed load changed the machine");
        size_t start = 0;
        for (int l = 1; l < rc; l++)
            start = (const uint8_t *)memchr(data + start, '\n', size - start) - data + 1;
        if (simMachineParse(&m, text, start) != 0)
            fuzzFail("the lines before the one a load failed at do not load");
        return 0;
    }
    // The file's own "checks keep" is the one bit the description adds.
    std::string again = describe(m);
    SimMachine reloaded;
    if (simMachineParse(&reloaded, again.data(), again.size()) != 0)
        fuzzFail("the description of a loaded machine does not load");
    reloaded.faultFlags = (reloaded.faultFlags & ~SIM_FLAG_KEEP_CHECKS) | (m.faultFlags & SIM_FLAG_KEEP_CHECKS);
    if (memcmp(&reloaded, &m, sizeof m) != 0)
        fuzzFail("a loaded machine, described and loaded again, is another machine");
    return 0;
}
