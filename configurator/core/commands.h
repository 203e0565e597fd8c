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
    // The control file they came from, as messages may show its name; ""
    // for the command line.
    std::string source;
    // The control file's bytes as read, kept so that a run's report can
    // name what it ran.
    std::string controlBytes;
    bool fromControlFile = false;

    // The SHA-256 of controlBytes (64 lower-case hex digits); "" for the
    // command line. Only a report asks, so only a report pays for it.
    std::string controlSha256() const;
};

// Appends one token; too many tokens or too long a one is refused.
// `where` says where it stood ("in the control file").
Refusal addToken(Tokens &t, const char *text, size_t length, int line, const char *where);
// Control-file words, split at blanks, commas and line ends. A comment
// line (its first character other than a blank or a tab is '#' or ';')
// gives no words and counts toward no limit.
Refusal readControlFile(Tokens &t, const char *name, bool verbose);
// A control file's bytes as the text its line reads see. A UTF-8 or UTF-16
// byte order mark is read as that encoding (then only ASCII is accepted),
// line ends as Windows text mode gives them (and the carriage returns
// before a line end, or before the end of the file, taken as part of it),
// one Ctrl-Z as the last character dropped. A NUL, an earlier Ctrl-Z or a character outside ASCII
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
    std::vector<std::string> arguments;  // the tokens it takes after itself
    // Its token and its arguments as messages may show them (shownToken),
    // where that is not as typed: "" and no arguments when nothing is
    // masked.
    std::string shownTyped;
    std::vector<std::string> shownArguments;
    int at = 0;    // its token's position among the run's tokens
    int line = 0;  // the control-file line of its token; 0: the command line
    std::string source;  // Tokens::source

    // Commands start with '/'; any other token is refused where a command
    // stands, and takes the next token with it.
    bool slashed() const { return typed[0] == '/'; }
    // The name: the token without its first character.
    const char *name() const { return typed.empty() ? "" : typed.c_str() + 1; }
    // The first argument, NULL without one.
    const char *setting() const { return arguments.empty() ? nullptr : arguments[0].c_str(); }
    // Its token as messages may show it.
    const std::string &shown() const { return shownTyped.empty() ? typed : shownTyped; }
    // Argument `k` as messages may show it.
    const std::string &shownArgument(size_t k) const
    {
        return shownArguments.empty() || shownArguments[k].empty() ? arguments[k] : shownArguments[k];
    }
    // The line that follows a refusal or a complaint of this command:
    // "  (WHAT, line N of FILE)\n" from a control file, "  (WHAT)\n" on
    // the command line, "" there when `what` is empty.
    std::string note(const std::string &what = "") const;
    // The note naming argument `k` (the setting word, or a boot sequence's
    // device) as the word refused: "word W for /NAME", or "no word after
    // /NAME" when there is none.
    std::string wordNote(size_t k = 0) const;
};
typedef std::vector<Command> CommandList;

// The tokens parsed into commands: a '/' token of a kind takes as many
// tokens as its kind's row says, every other token itself and one more.
// (tarvex refuses an empty argument before any pass walks the list.)
CommandList parseCommands(const Tokens &t);
// Whether the commands hold anything besides the run's own pairs
// (/file, /PAP and /forBuild with their values).
bool hasCommand(const CommandList &commands);

// The build a control file was made for: every /forBuild must name
// `buildId` (any letter case). A refusal names the control file (`what`
// says what the run compares with, "this machine is build 7Q") and ends in
// `unchangedNote`; a /forBuild without its id is refused too. Commands
// without /forBuild are made for any build.
// The build the first /forBuild names, "" for none: what a report says
// the commands were made for.
std::string forBuildOf(const CommandList &commands);
Refusal checkForBuild(const CommandList &commands, const char *buildId, const std::string &what,
                      const char *unchangedNote);
