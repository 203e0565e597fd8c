// simctl: load, restart and look at the simulated BIOS machine from scripts.
//   simctl load FILE|-|default   simctl restart   simctl dump   simctl cmos LOC
#include "control.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Returns exit status 2, which scripts can tell from the 1 of a failed command.
int usage()
{
    std::fprintf(stderr, "usage: simctl load FILE|-|default | restart | dump | cmos LOC\n");
    return 2;
}

// Appends a whole file to *text, or standard input for "-", which is left open. On a read error it
// returns false, though *text may already hold part of the data.
bool readAll(const char *name, std::string *text)
{
    std::FILE *f = std::strcmp(name, "-") == 0 ? stdin : std::fopen(name, "rb");
    if (!f)
        return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text->append(buf, n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    bool ok = !std::ferror(f);
    if (f != stdin)
        std::fclose(f);
    return ok;
}

// Prints 16 bytes a row, the last row possibly shorter. base only shifts the printed offsets: with
// base 256 the first row is labelled 100 and the next 110.
void hexRows(const char *label, const uint8_t *bytes, unsigned count, unsigned base)
{
    for (unsigned i = 0; i < count; i += 16) {
        std::printf("%s %03X:", label, base + i);
        for (unsigned k = i; k < i + 16 && k < count; k++)
            std::printf(" %02X", bytes[k]);
        std::printf("\n");
    }
}

int load(const char *name)
{
    std::string text;
    // "default" skips the reading and leaves text empty, which simControlLoad takes as the default
    // machine; an empty file therefore has the same effect.
    if (std::strcmp(name, "default") != 0 && !readAll(name, &text)) {
        std::fprintf(stderr, "simctl: cannot read %s\n", name);
        return 1;
    }
    int rc = simControlLoad(text.c_str());
    // A positive result is the line that could not be read, printed in the name:line form; a
    // negative one has no line to show.
    if (rc > 0) {
        std::fprintf(stderr, "simctl: %s:%d: line not understood\n", name, rc);
        return 1;
    }
    if (rc < 0) {
        std::fprintf(stderr, "simctl: the simulated machine cannot be reached\n");
        return 1;
    }
    return 0;
}

int snapshot(SimSnapshot *s)
{
    if (simControlSnapshot(s) != 0) {
        std::fprintf(stderr, "simctl: the simulated machine cannot be reached\n");
        return 1;
    }
    return 0;
}

int dump()
{
    SimSnapshot s;
    if (snapshot(&s))
        return 1;
    hexRows("cmos", s.cmos, sizeof s.cmos, 0);
    hexRows("secure", s.secure, sizeof s.secure, 256);
    std::printf("bios-version %s\n", s.biosVersion);
    std::printf("updates-this-boot %u\n", static_cast<unsigned>(s.updatesThisBoot));
    std::printf("cmos-writes %u\n", static_cast<unsigned>(s.cmosWrites));
    std::printf("requests %u\n", static_cast<unsigned>(s.requestCount));
    std::printf("broken-hash-chains %u\n", static_cast<unsigned>(s.brokenChains));
    std::printf("password %s\n", s.passwordInstalled ? "installed" : "none");
    std::printf("checksum %s\n", s.cmosChecksumOk ? "ok" : "bad");
    std::printf("nvram-crc %04X stored %04X %s\n", s.nvramCrcExpected, s.nvramCrcStored,
                s.nvramCrcOk ? "ok" : "bad");
    return 0;
}

int cmos(const char *arg)
{
    char *end = nullptr;
    unsigned long loc = std::strtoul(arg, &end, 16);
    // The location is hexadecimal, with or without 0x. An empty argument needs its own test, since
    // strtoul then leaves end on the terminator just as after a good number. The upper limit keeps
    // the index within the 256 CMOS bytes.
    if (!*arg || *end || loc > 0xFF)
        return usage();
    SimSnapshot s;
    if (snapshot(&s))
        return 1;
    std::printf("%02X\n", s.cmos[loc]);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Each command needs its exact argument count, so "dump x" ends in the usage message.
    if (argc == 3 && std::strcmp(argv[1], "load") == 0)
        return load(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "restart") == 0) {
        if (simControlRestart() != 0) {
            std::fprintf(stderr, "simctl: the simulated machine cannot be reached\n");
            return 1;
        }
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "dump") == 0)
        return dump();
    if (argc == 3 && std::strcmp(argv[1], "cmos") == 0)
        return cmos(argv[2]);
    return usage();
}
