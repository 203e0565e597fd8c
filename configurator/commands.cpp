// The command line read once, and the command array: tokens from the
// command line or a control file.
#include "commands.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "evaluate.h"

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
    if (first[0] != 0 && first[0] != '/')
        o.first = FIRST_CONTROL_FILE;
    else if (sameText(first, "/h"))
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

void readControlFile(Commands &c, const char *name, bool verbose)
{
    if (verbose)
        tvPrintf("controlfile is %s\n", shownToken(&name, 0).c_str());
    FileOwner file(openForReading(name, "r"));
    if (!file) {
        tvPrintf("Control file failed to open.%s", strerror(errno));
        tarvexExit(1);
    }
    char line[kControlLineMax + 1];
    while (fgets(line, (int)sizeof line, file.get())) {
        normaliseLineEnd(line);
        if (strlen(line) < 4)
            continue;
        for (const char *p = line; *p;) {
            while (*p && isWordBreak(*p))
                p++;
            const char *start = p;
            while (*p && !isWordBreak(*p))
                p++;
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
