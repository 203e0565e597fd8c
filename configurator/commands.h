// The command array: tokens from the command line or a control file, and
// the list of them the evaluation is given.
#pragma once

#include <stddef.h>

#include "tv_common.h"

struct Commands {
    char tokens[kMaxTokens][kTokenMax + 1];
    int tokenCount = 0;           // tokens filled
    const char *refs[kMaxTokens];  // the ones the evaluation sees, in order
    int refCount = 0;
};

// Appends one token; too many tokens or too long a one ends the run.
void addToken(Commands &c, const char *text, size_t length, const char *where);
// Control-file words, split at blanks, commas and line ends.
void readControlFile(Commands &c, const char *name, bool verbose);
// Every argument after the program name, one token each.
void commandLineToArray(Commands &c, int argc, char **argv, bool verbose);
// Fills refs: the tokens up to the first empty one.
void listCommands(Commands &c);
