// What every fuzz target shares: one scratch folder per process that each
// input runs in, output thrown away, no console to wait on, and splitting
// an input into its parts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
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

// The file holds the bytes and nothing else (written in place when it is
// there).
void fuzzWrite(const char *name, const uint8_t *data, size_t size);
void fuzzWrite(const char *name, const std::string &text);
// `name` is a second name of the file `existing` (a hard link): the same
// bytes under another name, without writing them again.
void fuzzLink(const char *existing, const char *name);
// An unreadable file reads as no bytes.
std::vector<uint8_t> fuzzRead(const char *name);
std::string fuzzReadText(const char *name);
bool fuzzExists(const char *name);
// The names in the scratch folder, in no order.
std::vector<std::string> fuzzScratchNames();
// A fixture of the source tree (VORNEL_SOURCE_DIR "/..."): a missing or
// empty one stops the process, lest a target judge runs against nothing.
std::string fuzzFixture(const char *path);
// Empties the scratch folder, so that no file of one input meets the next;
// the files named in `rewritten`, which the caller writes again before
// anything reads them, may stay to be written in place (cheaper than a
// file removed and made again).
void fuzzClearScratch(std::initializer_list<const char *> rewritten = {});

// The input cut at the first `parts - 1` occurrences of `separator`; the
// last part is the rest, separators and all. Missing parts are empty.
std::vector<std::string> fuzzSplit(const uint8_t *data, size_t size, const std::string &separator,
                                   size_t parts);

// Stops the process so that libFuzzer records the input; `what` says
// which promise the input broke.
[[noreturn]] void fuzzFail(const char *what);
