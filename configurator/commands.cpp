// The command line read once, and the command array: tokens from the
// command line or a control file.
#include "commands.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "command_kinds.h"
#include "evaluate.h"
#include "line_pieces.h"

TarvexOptions parseTarvexArguments(int argc, const char *const *argv)
{
    TarvexOptions o;
    o.args.assign(argv, argv + argc);
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        if ((a[0] == '/' || a[0] == '-') && (a[1] == 'v' || a[1] == 'V'))
            o.verbose = true;
    }
    if (argc < 2)
        return o;
    const char *first = argv[1];
    if (first[0] != 0 && first[0] != '/') {
        o.first = FIRST_CONTROL_FILE;
        o.controlFile = first;
    } else if (sameText(first, "/h"))
        o.first = FIRST_LIST;
    else if (strcmp(first, "/?") == 0)
        o.first = FIRST_USAGE;
    else
        o.first = FIRST_COMMANDS;
    for (int i = 1; i < argc; i++) {
        if (o.papAt == 0 && sameText(argv[i], "/pap")) {
            o.papAt = i;
            o.password = i + 1 < argc ? argv[i + 1] : nullptr;
        }
        if (o.firstEmpty == 0 && argv[i][0] == 0)
            o.firstEmpty = i;
        // The password's own value is a value, whatever it reads.
        bool papValue = o.papAt != 0 && i == o.papAt + 1;
        if (o.first == FIRST_CONTROL_FILE && o.fileAfterControlFile == 0 && !papValue &&
            sameText(argv[i], "/file"))
            o.fileAfterControlFile = i;
    }
    return o;
}

void addToken(Commands &c, const char *text, size_t length, const char *where)
{
    if (c.tokenCount >= kMaxTokens) {
        tvPrintf("More than %d commands and settings were given.\n", kMaxTokens);
        tarvexExit(1);
    }
    if (length > kTokenMax) {
        tvPrintf("A word %s is longer than %u characters.\n", where, (unsigned)kTokenMax);
        tarvexExit(1);
    }
    // Room by the two checks above: each token takes at most
    // kTokenMax + 1 bytes.
    TokenTexts &t = c.tokens;
    char *to = t.text_ + t.used_;
    memcpy(to, text, length);
    to[length] = 0;
    t.at_[c.tokenCount++] = (uint32_t)t.used_;
    t.used_ += length + 1;
}

namespace {

// The bytes of a control file, read whole in one read where its size can
// be measured (a device or a pipe is read to its end), never cleared first.
TextBytes wholeFile(FILE *f)
{
    TextBytes bytes;
    // Straight into the bytes, through no buffer of the stream's own.
    setvbuf(f, NULL, _IONBF, 0);
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    if (size >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        bytes.resize((size_t)size);
        bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
        return bytes;
    }
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    return bytes;
}

// The line a refusal names: the one the text written so far ends on.
[[noreturn]] void refuseControlFile(const char *name, const char *what, const char *text, size_t used)
{
    int line = 1 + (int)std::count(text, text + used, '\n');
    tvPrintf("The control file %s has %s on line %d.\n", name, what, line);
    tarvexExit(1);
}

// Plain one-byte text is checked and moved this many bytes at a time.
constexpr size_t kPlainBlock = 64;

// Whether every byte of a block stays as it is: no control character but
// the line feed, nothing beyond ASCII in a decoded file. Without an early
// exit, so that the compiler checks many bytes at once.
bool plainBlock(const unsigned char *b, bool decoded)
{
    // Bytes wide throughout, so that each vector step takes sixteen.
    uint8_t odd = 0;
    for (size_t i = 0; i < kPlainBlock; i++)
        odd |= (uint8_t)((b[i] <= 0x1A && b[i] != '\n') | (decoded && b[i] > 0x7F));
    return odd == 0;
}

unsigned unitAt(const unsigned char *b, size_t at, int unit, bool bigEndian)
{
    if (unit == 1)
        return b[at];
    return bigEndian ? (unsigned)(b[at] << 8 | b[at + 1]) : (unsigned)(b[at + 1] << 8 | b[at]);
}

// Where the word at `p` ends: at its first break, or at `stop`. Eight
// bytes are passed over at a time while none of them lies below '-', where
// every break lies (the test flags a word exactly when one of its bytes
// lies below).
const char *wordEnd(const char *p, const char *stop)
{
    const uint64_t below = 0x2D2D2D2D2D2D2D2Du, tops = 0x8080808080808080u;
    for (uint64_t w; stop - p >= 8; p += 8) {
        memcpy(&w, p, 8);
        if ((w - below) & ~w & tops)
            break;
    }
    while (p < stop && !isWordBreak(*p))
        p++;
    return p;
}

} // namespace

size_t controlFileText(const char *name, char *bytes, size_t n)
{
    const unsigned char *b = (const unsigned char *)bytes;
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
        if (n % 2) {
            tvPrintf("The control file %s is UTF-16 but ends inside a character.\n", name);
            tarvexExit(1);
        }
    }
    // Written over the bytes: the text so far is never longer than the
    // bytes read, so nothing is overwritten before it is read.
    char *out = bytes;
    size_t used = 0;
    const size_t block = kPlainBlock * (size_t)unit;
    // Plain text, as nearly every file is, goes through a block at a time;
    // a block with anything else in it, a character at a time.
    while (at < n) {
        size_t end = n - at > block ? at + block : n;
        if (unit == 1 && end - at == kPlainBlock && plainBlock(b + at, decoded)) {
            if (used != at)
                memmove(out + used, b + at, kPlainBlock);
            used += kPlainBlock;
            at = end;
            continue;
        }
        for (; at < end; at += (size_t)unit) {
            unsigned c = unitAt(b, at, unit, bigEndian);
            if ((c > 0x1A && c <= 0x7F) || c == '\n') {
                out[used++] = (char)c;
                continue;
            }
            // A NUL would end the line it stands on for every line read.
            if (c == 0)
                refuseControlFile(name, "a NUL character", out, used);
            // Windows reads a Ctrl-Z as the end of a text file: only the
            // last character may be one, as old editors write it.
            if (c == 0x1A) {
                if (at + (size_t)unit == n)
                    return used;
                refuseControlFile(name, "a Ctrl-Z (end-of-file mark) before its end", out, used);
            }
            if (decoded && c > 0x7F)
                refuseControlFile(name, "a character that is not ASCII", out, used);
            // Line ends as Windows text mode reads them, on both builds.
            if (c == '\r' && at + (size_t)unit < n && unitAt(b, at + (size_t)unit, unit, bigEndian) == '\n')
                continue;
            out[used++] = (char)c;
        }
    }
    return used;
}

void readControlFile(Commands &c, const char *name, bool verbose)
{
    if (verbose)
        tvPrintf("controlfile is %s\n", shownToken(&name, 0).c_str());
    FileOwner file(openForReading(name, "rb"));
    if (!file) {
        tvPrintf("Control file failed to open.%s", strerror(errno));
        tarvexExit(1);
    }
    TextBytes bytes = wholeFile(file.get());
    // Part of a file is not the file: the run would go on without the rest.
    if (ferror(file.get())) {
        tvPrintf("Control file failed to open.%s", strerror(errno));
        tarvexExit(1);
    }
    file.reset();
    size_t length = controlFileText(name, bytes.data(), bytes.size());
    // The pieces a line read of kControlLineMax characters gives: a longer
    // line goes on as a further piece, and a piece shorter than 4
    // characters, its line end counted, is skipped.
    LinePieces pieces(bytes.data(), length);
    char *piece;
    size_t n;
    while (pieces.next(kControlLineMax, &piece, &n)) {
        const char *stop = piece + n;
        if (n < 4)
            continue;
        for (const char *p = piece; p < stop;) {
            while (p < stop && isWordBreak(*p))
                p++;
            const char *start = p;
            p = wordEnd(p, stop);
            if (p == start)
                continue;
            if (c.tokenCount >= kControlFileTokens) {
                tvPrintf("Control file is too large.");
                tarvexExit(1);
            }
            addToken(c, start, (size_t)(p - start), "in the control file");
        }
    }
}

bool hasCommand(const Commands &c)
{
    for (int pos = 0; pos < c.refCount;) {
        const char *t = c.refs[pos];
        const CommandKindRow *row = t[0] == '/' ? commandKindNamed(t + 1) : NULL;
        // Only the run's own pairs (/file, /PAP) are taken without a write.
        if (!row || row->write)
            return true;
        pos += row->tokens(c.refCount, c.refs, pos);
    }
    return false;
}

void commandLineToArray(Commands &c, int argc, const char *const *args, bool verbose)
{
    if (verbose)
        tvPrintf("commandLineToArray\n");
    for (int i = 1; i < argc; i++) {
        if (verbose) {
            tvPrintf("commandLineToArray argcount: %2.2x, index: %2.2x, argc: %2.2x\n", (unsigned)i,
                     (unsigned)c.tokenCount, (unsigned)argc);
            tvPrintf(" argv[argCount] ==> %s\n", shownToken(args, i).c_str());
        }
        addToken(c, args[i], strlen(args[i]), "on the command line");
    }
}

void listCommands(Commands &c)
{
    c.refCount = 0;
    for (int i = 0; i < c.tokenCount && c.tokens[i][0]; i++)
        c.refs[c.refCount++] = c.tokens[i];
}
