// The run's document in-process, on the stand-in kesta: every way a run
// ends gives its outcome, exit code and kesta's code, with and without
// /installercodes, in /report and as one more /log line.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "machine_facts.h"
#include "machine_lock_holder.h"
#include "run.h"
#include "sha256.h"
#include "run_fixture.h"
#include "tv_support.h"

namespace {

class RunReport : public TarvexRunTest {};

std::vector<std::string> withSwitches(std::vector<std::string> args, bool installerCodes)
{
    for (const char *a : { "/report", "r.json", "/log", "runs.jsonl" })
        args.push_back(a);
    if (installerCodes)
        args.push_back("/installercodes");
    return args;
}

} // namespace

TEST_F(RunReport, EveryEndHasItsOutcomeAndCodes)
{
    // kesta's plan (-1: it is not reached), the arguments, what the run
    // sets up first; the exit code without and with /installercodes.
    struct Case {
        const char *outcome;
        int capture, update;
        std::vector<std::string> args;
        std::function<void()> setUp;
        int code, installerCode;
        long long kestaCode;  // -1: none ran
    };
    std::unique_ptr<LockHolder> holder;
    std::unique_ptr<ShortLockWait> wait;
    const Case cases[] = {
        { "changed", 0, 0, { "/cmosNumLockAtBoot", "on" }, nullptr, 0, 3010, 0 },
        // Refused before the capture: no kesta ran.
        { "refused", 0, 0, { "/cmosNumLockAtBoot", "maybe" }, nullptr, 1, 1, -1 },
        { "refused", 0, 0, { "/newpap", "00" }, nullptr, 1, 1, -1 },
        { "refused", 0, 0, { "/ifneeded", "/cmosNumLockAtBoot", "on", "/ifneeded" }, nullptr, 1, 1, -1 },
        { "password", 9, 0, { "/cmosNumLockAtBoot", "on", "/PAP", "2D1E2106" }, nullptr, 1, 1, 9 },
        { "password", 0, 0, { "/cmosNumLockAtBoot", "on", "/PAP", "WEN3" }, nullptr, 1, 1, -1 },
        { "reboot-first", 0, 12, { "/cmosNumLockAtBoot", "on" }, nullptr, 1, 1, 12 },
        { "busy", 13, 0, { "/cmosNumLockAtBoot", "on" }, nullptr, 1, 1618, 13 },
        { "busy", 0, 0, { "/cmosNumLockAtBoot", "on" },
          [&] {
              wait.reset(new ShortLockWait(scratchName("machine.lock")));
              holder.reset(new LockHolder());
          },
          1, 1618, -1 },
        { "partly-written", 0, 14, { "/cmosNumLockAtBoot", "on" }, nullptr, 1, 1, 14 },
        { "failed", 7, 0, { "/cmosNumLockAtBoot", "on" }, nullptr, 1, 1, 7 },
        { "failed", 0, 0, { "/cmosNumLockAtBoot", "on" }, [] { remove("vornel7Q.def"); }, 1, 1, -1 },
        { "no-driver", 0, 0, { "/cmosNumLockAtBoot", "on" }, [&] { bios_->openFails = true; }, 9, 9, -1 },
    };
    size_t runs = 0;
    for (const Case &c : cases) {
        for (bool installer : { false, true }) {
            std::string what = std::string(c.outcome) + " " + c.args[0] + (installer ? " /installercodes" : "");
            copyFile("../sample_vornel7Q.def", "vornel7Q.def");
            planStandInKesta(c.capture, c.update, "captured.bin");
            bios_->openFails = false;
            if (c.setUp)
                c.setUp();
            RunResult r = runTarvexHere(withSwitches(c.args, installer));
            holder.reset();
            wait.reset();
            runs++;
            EXPECT_EQ(r.code, installer ? c.installerCode : c.code) << what << "\n" << r.out;
            Json doc = Json::parse(readText("r.json"));
            EXPECT_EQ(doc["outcome"], c.outcome) << what;
            EXPECT_EQ(doc["exitCode"], r.code) << what;
            EXPECT_EQ(doc.contains("kestaCode") ? doc["kestaCode"].get<long long>() : -1, c.kestaCode) << what;
            EXPECT_EQ(doc["restartNeeded"], std::string(c.outcome) == "changed") << what;
            EXPECT_EQ(doc.contains("machine"), std::string(c.outcome) != "no-driver") << what;
            // The lines printed after the banner, in order; none holds the
            // password the run was given.
            std::vector<std::string> printed;
            for (const std::string &l : splitLines(unixLines(r.out)))
                if (!l.empty())
                    printed.push_back(l);
            if (!printed.empty())
                printed.erase(printed.begin());
            EXPECT_EQ(doc["messages"].get<std::vector<std::string>>(), printed) << what;
            EXPECT_FALSE(contains(readText("r.json"), "2D1E2106")) << what;
            EXPECT_EQ(doc["run"]["commandLine"].get<std::string>().find("2D1E2106"), std::string::npos) << what;
            // The log has one line more, the same document.
            std::vector<std::string> lines = splitLines(readText("runs.jsonl"));
            while (!lines.empty() && lines.back().empty())
                lines.pop_back();
            ASSERT_EQ(lines.size(), runs) << what;
            EXPECT_EQ(Json::parse(lines.back()), doc) << what;
        }
    }
}

// (What it says on standard error: the whole runs, fleet_run.sh.)
TEST_F(RunReport, ADocumentThatCannotBeWrittenIsAFailure)
{
    planStandInKesta(0, 0, "captured.bin");
    // A report in a folder that is not there; a log that is a folder.
    makeFolder("log.jsonl");
    const struct { std::vector<std::string> args; int code; } cases[] = {
        { { "/cmosNumLockAtBoot", "on", "/report", "nowhere/r.json" }, 1 },
        { { "/cmosNumLockAtBoot", "on", "/log", "log.jsonl", "/installercodes" }, 1 },
        // A failed run keeps its own code.
        { { "/cmosNumLockAtBoot", "on", "/report", "nowhere/r.json" }, 9 },
    };
    for (const auto &c : cases) {
        bios_->openFails = c.code == 9;
        RunResult r = runTarvexHere(c.args);
        EXPECT_EQ(r.code, c.code) << r.out;
    }
}

TEST_F(RunReport, AChangedRunListsWhatChangedAndWhatWasRun)
{
    planStandInKesta(0, 0, "captured.bin");
    writeText("golden.txt", "/cmosNumLockAtBoot on\n/PrimaryBootSequence cdrom harddisk\n/newpap 2D1E\n");
    RunResult r = runTarvexHere({ "golden.txt", "/report", "r.json" });
    ASSERT_EQ(r.code, 0) << r.out;
    Json doc = Json::parse(readText("r.json"));
    EXPECT_EQ(doc["run"]["control"]["name"], "golden.txt");
    std::string bytes = readText("golden.txt");
    EXPECT_EQ(doc["run"]["control"]["sha256"], sha256Hex(bytes.data(), bytes.size()));
    EXPECT_EQ(doc["run"]["mode"], "machine");
    Json changes = doc["changes"];
    ASSERT_EQ(changes.size(), 3u) << changes.dump();
    EXPECT_EQ(changes[0]["selection"], "cmosNumLockAtBoot");
    EXPECT_TRUE(changes[0]["after"].is_string()) << changes[0].dump();
    EXPECT_EQ(changes[1]["selection"], "PrimaryBootSequence");
    EXPECT_TRUE(changes[1]["before"].is_array() || changes[1]["before"].is_null()) << changes[1].dump();
    EXPECT_EQ(changes[1]["after"][0], "cdrom") << changes[1].dump();
    EXPECT_EQ(changes[2], Json({ { "selection", "cmosSuperPassword" }, { "passwordSet", true } }));
    EXPECT_FALSE(contains(readText("r.json"), "2D1E"));
}
