// The commands of a run: the tokens from the command line or a control
// file, parsed once into the list every pass walks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tv_common.h"

struct CommandKindRow;

// The tokens of a run, each with the control-file line it stood on (0 on
// the command line).
struct Tokens {
    std::vector<std::string> texts;
    std::vector<int> lines;
};

// Appends one token; too many tokens or too long a one is refused.
// `where` says where it stood ("in the control file").
Refusal addToken(Tokens &t, const char *text, size_t length, int line, const char *where);
// Control-file words, split at blanks, commas and line ends.
Refusal readControlFile(Tokens &t, const char *name, bool verbose);
// A control file's bytes as the text its line reads see. A UTF-8 or UTF-16
// byte order mark is read as that encoding (then only ASCII is accepted),
// line ends as Windows text mode gives them, one Ctrl-Z as the last
// character dropped. A NUL, an earlier Ctrl-Z or a character outside ASCII
// in a decoded file is refused, naming the line.
Refusal controlFileText(const char *name, const std::string &bytes, std::string &text);
// Every argument after the program name, one token each.
Refusal commandLineToArray(Tokens &t, int argc, const char *const *args, bool verbose);

// One command as parsed: a token and the tokens its kind takes after it.
struct Command {
    // The row its name is a command of (any letter case, whatever its first
    // character), or NULL: a selection of the definition, or nothing.
    const CommandKindRow *row = nullptr;
    std::string typed;     // its token as given, '/' included
    std::string previous;  // the token before it ("" for none), which may mask it
    std::vector<std::string> arguments;  // the tokens it takes after itself
    int at = 0;    // its token's position among the run's tokens
    int line = 0;  // the control-file line of its token; 0: the command line

    // Commands start with '/'; any other token is refused where a command
    // stands, and takes the next token with it.
    bool slashed() const { return typed[0] == '/'; }
    // The name: the token without its first character.
    const char *name() const { return typed.empty() ? "" : typed.c_str() + 1; }
    // The first argument, NULL without one.
    const char *setting() const { return arguments.empty() ? nullptr : arguments[0].c_str(); }
    // Its token as messages may show it (shownToken).
    std::string shown() const;
};
typedef std::vector<Command> CommandList;

// The tokens parsed into commands: a '/' token of a kind takes as many
// tokens as its kind's row says, every other token itself and one more.
// (tarvex refuses an empty argument before any pass walks the list.)
CommandList parseCommands(const Tokens &t);
// Whether the commands hold anything besides the run's own pairs
// (/file and /PAP with their values).
bool hasCommand(const CommandList &commands);
