// The command line, read once into the options of the run, and the command
// array: tokens from the command line or a control file, and the list of
// them the evaluation is given.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tv_common.h"

// What the first argument makes of the run.
enum FirstArgument {
    FIRST_NONE,           // no argument at all: usage text
    FIRST_CONTROL_FILE,   // not empty and no leading '/': the commands come from it
    FIRST_LIST,           // "/h": the selections of the machine's definition
    FIRST_USAGE,          // "/?"
    FIRST_COMMANDS        // anything else: every argument is a token
};

// The command line as the run needs it. Reading it prints nothing and ends
// nothing: each finding is reported where the run's order puts it.
struct TarvexOptions {
    std::vector<const char *> args;  // program name first, as given
    bool verbose = false;            // "/v" or "-v" leading any argument
    FirstArgument first = FIRST_NONE;
    const char *controlFile = nullptr;  // the first argument, FIRST_CONTROL_FILE only
    // The first "/PAP" (any letter case): its position, 0 for none, and its
    // value, NULL when it is the last argument.
    int papAt = 0;
    const char *password = nullptr;
    int firstEmpty = 0;  // position of the first empty argument, 0 for none
    // With a control file, the position of a "/file" argument after it,
    // 0 for none: a data file is named in the control file only.
    int fileAfterControlFile = 0;

    int argc() const { return (int)args.size(); }
};

TarvexOptions parseTarvexArguments(int argc, const char *const *argv);

struct Commands;

// The tokens' texts packed one after another, each with its zero, so that
// a run touches only as much of the array as its tokens fill.
class TokenTexts {
public:
    const char *operator[](int i) const { return text_ + at_[i]; }
    const void *data() const { return text_; }

private:
    friend void addToken(Commands &, const char *, size_t, const char *);
    char text_[kMaxTokens * (kTokenMax + 1)];
    uint32_t at_[kMaxTokens];
    size_t used_ = 0;
};

struct Commands {
    TokenTexts tokens;
    int tokenCount = 0;           // tokens filled
    const char *refs[kMaxTokens];  // the ones the evaluation sees, in order
    int refCount = 0;
};

// Appends one token; too many tokens or too long a one ends the run.
void addToken(Commands &c, const char *text, size_t length, const char *where);
// Control-file words, split at blanks, commas and line ends.
void readControlFile(Commands &c, const char *name, bool verbose);
// A control file's `n` bytes turned in place into the text its line reads
// see; returns the text's length. A UTF-8 or UTF-16 byte order mark is read
// as that encoding (then only ASCII is accepted), line ends as Windows text
// mode gives them, one Ctrl-Z as the last character dropped. A NUL, an
// earlier Ctrl-Z or a character outside ASCII in a decoded file ends the
// run, naming the line.
size_t controlFileText(const char *name, char *bytes, size_t n);
// Whether the listed commands hold anything besides the run's own pairs
// (/file and /PAP with their values).
bool hasCommand(const Commands &c);
// Every argument after the program name, one token each.
void commandLineToArray(Commands &c, int argc, const char *const *args, bool verbose);
// Fills refs: the tokens up to the first empty one.
void listCommands(Commands &c);
