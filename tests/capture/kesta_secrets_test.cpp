// kesta<id> in-process on a machine of its own build: wherever that BIOS
// keeps its passwords (the simulated machine says where, not kesta), no
// dump or listing of a capture or an update shows them. Built once per
// simulated build; KESTA_TEST_BUILD names it, KESTA_TEST_SUITE the suite.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bios/model.h"
#include "control.h"
#include "files.h"
#include "kesta_runner.h"
#include "output_capture.h"

namespace {

std::string hexRow(const uint8_t *bytes, size_t n, bool upper)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, upper ? "%02X " : "%02x ", bytes[i]);
        s += b;
    }
    return s.substr(0, s.size() - 1);
}

} // namespace

TEST(KESTA_TEST_SUITE, DumpsAndListingsMaskWhereTheBuildKeepsItsPasswords)
{
    // Where this build's BIOS keeps them, and what it holds there.
    std::string text = std::string("build ") + KESTA_TEST_BUILD + "\npassword 2D1E2106\nuserpassword 1E3021\n";
    SimMachine m;
    ASSERT_EQ(simMachineParse(&m, text.data(), text.size()), 0);
    const unsigned stores[2] = { simPapLocation(&m), simPopLocation(&m) };
    // A marker on each side of each store, which must show.
    std::vector<std::pair<unsigned, unsigned>> markers;
    for (unsigned s : stores) {
        for (unsigned loc : { s - 1, s + 7 }) {
            bool taken = false;
            for (const auto &mk : markers)
                taken = taken || mk.first == loc;
            if (!taken)
                markers.push_back({ loc, 0x50u + (unsigned)markers.size() });
        }
    }
    for (const auto &mk : markers) {
        char line[32];
        snprintf(line, sizeof line, "cmos %02X %02X\n", mk.first, mk.second);
        text += line;
    }
    ASSERT_EQ(simMachineParse(&m, text.data(), text.size()), 0);
    ASSERT_EQ(simControlLoad(text.c_str()), 0) << text;

    std::string file = scratchName("secrets");
    KestaRun cap = runKesta({ file, "/Capture", "/v", "/pap", "2D1E2106" });
    ASSERT_EQ(cap.code, 0) << cap.out;
    KestaRun upd = runKesta({ file, "/Update", "/v", "/Noreboot", "/pap", "2D1E2106" });
    ASSERT_EQ(upd.code, 0) << upd.out;
    remove(file.c_str());
    simControlLoad("");

    // The update's CMOS write listing, location by location.
    for (unsigned s : stores) {
        for (unsigned loc = s; loc < s + 7; loc++) {
            char line[16];
            snprintf(line, sizeof line, " %02x ** \n", loc);
            EXPECT_TRUE(contains(upd.out, line)) << "location " << std::hex << loc << " not masked";
        }
    }
    for (const auto &mk : markers) {
        char line[16];
        snprintf(line, sizeof line, " %02x %02x \n", mk.first, mk.second);
        EXPECT_TRUE(contains(upd.out, line)) << "marker at " << std::hex << mk.first << " hidden";
    }
    // Nothing anywhere shows what the stores hold.
    for (const KestaRun *r : { &cap, &upd }) {
        for (unsigned s : stores) {
            for (bool upper : { false, true }) {
                std::string row = hexRow(m.cmos + s, 3, upper);
                EXPECT_FALSE(contains(r->out, row)) << row;
            }
        }
        EXPECT_FALSE(contains(r->out, "2D1E2106"));
    }
}
