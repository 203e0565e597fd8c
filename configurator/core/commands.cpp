// The command list: tokens from the command line or a control file, parsed
// once.
#include "commands.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "command_kinds.h"
#include "evaluate.h"
#include "line_pieces.h"
#include "sha256.h"

Refusal addToken(Tokens &t, const char *text, size_t length, int line, const char *where)
{
    if (t.texts.size() >= (size_t)kMaxTokens)
        return refuse(textOf("More than %d commands and settings were given.\n", kMaxTokens));
    if (length > kTokenMax)
        return refuse(textOf("A word %s is longer than %u characters.\n", where, (unsigned)kTokenMax));
    if (t.texts.empty()) {
        // The most a run may give: room once, not grown by copies.
        t.texts.reserve(kMaxTokens);
        t.lines.reserve(kMaxTokens);
    }
    t.texts.emplace_back(text, length);
    t.lines.push_back(line);
    return Refusal();
}

namespace {

// The line a refusal names: the one the first `length` characters of the
// text end on.
Refusal refuseControlFile(const char *name, const char *what, const std::string &text, size_t length)
{
    int line = 1 + (int)std::count(text.begin(), text.begin() + (long)length, '\n');
    return refuse(textOf("The control file %s has %s on line %d.\n", name, what, line));
}

unsigned unitAt(const unsigned char *b, size_t at, int unit, bool bigEndian)
{
    if (unit == 1)
        return b[at];
    return bigEndian ? (unsigned)(b[at] << 8 | b[at + 1]) : (unsigned)(b[at + 1] << 8 | b[at]);
}

// Whether the carriage returns from `at` on run up to a line end, or to
// the end of the file (a last Ctrl-Z included).
bool crsEndLine(const unsigned char *b, size_t at, size_t n, int unit, bool bigEndian)
{
    while (at < n && unitAt(b, at, unit, bigEndian) == '\r')
        at += (size_t)unit;
    if (at >= n)
        return true;
    unsigned c = unitAt(b, at, unit, bigEndian);
    return c == '\n' || (c == 0x1A && at + (size_t)unit == n);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

Refusal controlFileText(const char *name, const std::string &bytes, std::string &out)
{
    const unsigned char *b = (const unsigned char *)bytes.data();
    size_t n = bytes.size();
    out.assign(n, '\0');  // the text is never longer than the bytes
    size_t length = 0;
    // A byte order mark says how the file is written; without one the
    // bytes are read as they stand, as they always were.
    int unit = 1;
    bool bigEndian = false, decoded = false;
    size_t at = 0;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        at = 3;
        decoded = true;
    } else if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        unit = 2;
        bigEndian = b[0] == 0xFE;
        at = 2;
        decoded = true;
        if (n % 2)
            return refuse(textOf("The control file %s is UTF-16 but ends inside a character.\n", name));
    }
    for (; at < n; at += (size_t)unit) {
        unsigned c = unitAt(b, at, unit, bigEndian);
        if ((c > 0x1A && c <= 0x7F) || c == '\n' || (c > 0x7F && !decoded)) {
            out[length++] = (char)c;
            continue;
        }
        // A NUL would end the line it stands on for every line read.
        if (c == 0)
            return refuseControlFile(name, "a NUL character", out, length);
        // Windows reads a Ctrl-Z as the end of a text file: only the last
        // character may be one, as old editors write it.
        if (c == 0x1A) {
            if (at + (size_t)unit == n)
                break;
            return refuseControlFile(name, "a Ctrl-Z (end-of-file mark) before its end", out, length);
        }
        if (c > 0x7F)
            return refuseControlFile(name, "a character that is not ASCII", out, length);
        // Carriage returns before a line end are part of it (CR LF as
        // Windows text mode reads it, and CR CR LF as some tools write it),
        // on both builds; so are those that end the file.
        if (c == '\r' && crsEndLine(b, at, n, unit, bigEndian))
            continue;
        out[length++] = (char)c;
    }
    out.resize(length);
    return Refusal();
}

std::string Tokens::controlSha256() const
{
    return fromControlFile ? sha256Hex(controlBytes.data(), controlBytes.size()) : std::string();
}

Refusal readControlFile(Tokens &t, const char *name, bool verbose)
{
    if (verbose)
        tvPrintf("controlfile is %s\n", shownToken(&name, 0).c_str());
    std::string text;
    if (!readWholeFile(name, false, t.controlBytes))
        return refuse(textOf("Control file failed to open.%s", strerror(errno)));
    t.fromControlFile = true;
    if (Refusal r = controlFileText(name, t.controlBytes, text))
        return r;
    // The pieces a line read of kControlLineMax characters gives: a longer
    // line goes on as a further piece, and a piece shorter than 4
    // characters, its line end counted, is skipped.
    LinePieces pieces(std::move(text));
    const char *piece;
    size_t n;
    int line = 1;
    t.source = shownToken(&name, 0);
    // A comment is a whole line: every piece of it is passed over.
    bool lineStarts = true, comment = false;
    while (pieces.next(kControlLineMax, &piece, &n)) {
        int on = line;
        bool ends = piece[n - 1] == '\n';
        if (ends)
            line++;
        if (lineStarts) {
            size_t k = 0;
            while (k < n && isBlank(piece[k]))
                k++;
            if (k < n && piece[k] != '\n') {
                comment = piece[k] == '#' || piece[k] == ';';
                lineStarts = false;
            }
        }
        bool skipped = comment || n < 4;
        if (ends) {
            lineStarts = true;
            comment = false;
        }
        if (skipped)
            continue;
        for (size_t p = 0; p < n;) {
            while (p < n && isWordBreak(piece[p]))
                p++;
            size_t start = p;
            while (p < n && !isWordBreak(piece[p]))
                p++;
            if (p == start)
                continue;
            if (t.texts.size() >= (size_t)kControlFileTokens)
                return refuse("Control file is too large.");
            if (Refusal r = addToken(t, piece + start, p - start, on, "in the control file"))
                return r;
        }
    }
    return Refusal();
}

Refusal commandLineToArray(Tokens &t, int argc, const char *const *args, bool verbose)
{
    std::vector<std::string> shown;
    if (verbose) {
        tvPrintf("commandLineToArray\n");
        shown = shownTokens(args, argc);
    }
    for (int i = 1; i < argc; i++) {
        if (verbose) {
            tvPrintf("commandLineToArray argcount: %2.2x, index: %2.2x, argc: %2.2x\n", (unsigned)i,
                     (unsigned)t.texts.size(), (unsigned)argc);
            tvPrintf(" argv[argCount] ==> %s\n", shown[(size_t)i].c_str());
        }
        if (Refusal r = addToken(t, args[i], strlen(args[i]), 0, "on the command line"))
            return r;
    }
    return Refusal();
}

CommandList parseCommands(const Tokens &t)
{
    std::vector<const char *> tokens;
    tokens.reserve(t.texts.size());
    for (const std::string &text : t.texts)
        tokens.push_back(text.c_str());
    int count = (int)tokens.size();
    std::vector<std::string> masked = maskedTokens(tokens.data(), count);
    CommandList list;
    list.reserve(tokens.size());  // each command takes one token or more
    for (int pos = 0; pos < count;) {
        Command c;
        c.typed = t.texts[(size_t)pos];
        c.shownTyped = std::move(masked[(size_t)pos]);
        c.at = pos;
        c.line = t.lines[(size_t)pos];
        c.source = t.source;
        c.row = commandKindNamed(c.name());
        int width = c.row && c.slashed() ? c.row->tokens(count, tokens.data(), pos) : 2;
        int end = pos + width < count ? pos + width : count;
        c.arguments.assign(t.texts.begin() + pos + 1, t.texts.begin() + end);
        for (int k = pos + 1; k < end; k++)
            if (!masked[(size_t)k].empty()) {
                c.shownArguments.resize(c.arguments.size());
                c.shownArguments[(size_t)(k - pos - 1)] = std::move(masked[(size_t)k]);
            }
        list.push_back(std::move(c));
        pos += width;
    }
    return list;
}

std::string Command::note(const std::string &what) const
{
    if (source.empty())
        return what.empty() ? "" : "  (" + what + ")\n";
    return "  (" + what + (what.empty() ? "" : ", ") + textOf("line %d of %s)\n", line, source.c_str());
}

std::string Command::wordNote(size_t k) const
{
    if (k >= arguments.size())
        return note("no word after " + shown());
    return note("word " + shownArgument(k) + " for " + shown());
}

std::string forBuildOf(const CommandList &commands)
{
    for (const Command &c : commands)
        if (c.slashed() && c.row == commandKindNamed("forBuild") && c.setting())
            return c.setting();
    return "";
}

Refusal checkForBuild(const CommandList &commands, const char *buildId, const std::string &what,
                      const char *unchangedNote)
{
    for (const Command &c : commands) {
        if (!c.slashed() || c.row != commandKindNamed("forBuild"))
            continue;
        std::string made = c.source.empty() ? std::string("The command line names") :
                                              "The control file " + c.source + " was made for";
        if (!c.setting())
            return refuse(textOf("%s must be followed by the build id it was made for%s.\n", c.shown().c_str(),
                                 unchangedNote),
                          -1, c.note());
        if (!sameText(c.setting(), buildId))
            return refuse(textOf("%s build %s; %s%s.\n", made.c_str(), c.shownArgument(0).c_str(), what.c_str(),
                                 unchangedNote));
    }
    return Refusal();
}

bool hasCommand(const CommandList &commands)
{
    // Only the run's own pairs (/file, /PAP, /forBuild) are taken without a
    // write.
    for (const Command &c : commands)
        if (!c.slashed() || !c.row || c.row->write)
            return true;
    return false;
}
