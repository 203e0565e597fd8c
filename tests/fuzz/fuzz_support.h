// What every fuzz target shares: one scratch folder per process that each
// input runs in, output thrown away, no console to wait on, and splitting
// an input into its parts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Once per process: a fresh folder vornel-fuzz-<pid>-XXXXXX (removed at
// exit) under $VORNEL_FUZZ_TMPDIR, else /dev/shm, else $TMPDIR or /tmp,
// where the folders of processes that no longer run are removed first; a
// machine lock file of this process beside it (VORNEL_MACHINE_LOCK);
// standard input from /dev/null so that key waits return at once, the
// library's output sink discarding (VORNEL_FUZZ_SHOW=1 keeps it, to see
// what one input does), no simulator state file.
void fuzzSetUp();
const std::string &fuzzScratchFolder();
// A file beside the scratch folder (its name plus `suffix`), removed at
// exit: for what a target keeps of a run without it being among the run's
// own files.
std::string fuzzSideFile(const char *suffix);

// The current folder is the scratch folder while the object lives, and
// the folder libFuzzer started in again afterwards (its artifacts and
// corpus paths stay where they were given).
class InScratch {
public:
    InScratch();
    ~InScratch();
    InScratch(const InScratch &) = delete;
    InScratch &operator=(const InScratch &) = delete;
};

void fuzzWrite(const char *name, const uint8_t *data, size_t size);
void fuzzWrite(const char *name, const std::string &text);
// An unreadable file reads as no bytes.
std::vector<uint8_t> fuzzRead(const char *name);
std::string fuzzReadText(const char *name);
bool fuzzExists(const char *name);
// Empties the scratch folder, so that no file of one input meets the next.
void fuzzClearScratch();

// The input cut at the first `parts - 1` occurrences of `separator`; the
// last part is the rest, separators and all. Missing parts are empty.
std::vector<std::string> fuzzSplit(const uint8_t *data, size_t size, const std::string &separator,
                                   size_t parts);

// Stops the process so that libFuzzer records the input; `what` says
// which promise the input broke.
[[noreturn]] void fuzzFail(const char *what);
