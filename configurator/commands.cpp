// The command array: tokens from the command line or a control file.
#include "commands.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "evaluate.h"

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
    memcpy(c.tokens[c.tokenCount], text, length);
    c.tokens[c.tokenCount][length] = 0;
    c.tokenCount++;
}

static bool isBreak(char c) { return c == ' ' || c == ',' || c == '\n'; }

void readControlFile(Commands &c, const char *name, bool verbose)
{
    if (verbose)
        tvPrintf("controlfile is %s\n", name);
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
            while (*p && isBreak(*p))
                p++;
            const char *start = p;
            while (*p && !isBreak(*p))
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

void commandLineToArray(Commands &c, int argc, char **argv, bool verbose)
{
    if (verbose)
        tvPrintf("commandLineToArray\n");
    for (int i = 1; i < argc; i++) {
        if (verbose) {
            tvPrintf("commandLineToArray argcount: %2.2x, index: %2.2x, argc: %2.2x\n", (unsigned)i,
                     (unsigned)c.tokenCount, (unsigned)argc);
            tvPrintf(" argv[argCount] ==> %s\n", shownToken(argv, i));
        }
        addToken(c, argv[i], strlen(argv[i]), "on the command line");
    }
}

void listCommands(Commands &c)
{
    c.refCount = 0;
    for (int i = 0; i < c.tokenCount && c.tokens[i][0]; i++)
        c.refs[c.refCount++] = c.tokens[i];
}
