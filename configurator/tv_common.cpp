#include "tv_common.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include "biosservice.h"

void tarvexExit(int code) { throw TarvexExit{ code }; }

static bool g_changesNothing = false;
void tvSetChangesNothing(bool on) { g_changesNothing = on; }
const char *tvUnchangedNote(void) { return g_changesNothing ? "" : "; nothing is changed"; }

FILE *openForReading(const char *name, const char *mode) { return biosOpenForReading(name, mode); }

// The program's lines share the library's sink, so the two never need
// flushing against each other.
void tvPrintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    biosVPrintf(format, ap);
    va_end(ap);
}

uint32_t readNumber(const char *text)
{
    if (!text[0] || !text[1] || !text[2])
        return 0;
    uint32_t v = 0;
    for (const char *p = text + 2;; p++) {
        int digit = hexDigit(*p);
        if (digit < 0)
            return v;
        uint32_t d = (uint32_t)digit;
        // Saturates like strtoul with a 32-bit long.
        if (v > (0xFFFFFFFFu - d) / 16u)
            return 0xFFFFFFFFu;
        v = v * 16u + d;
    }
}

// Windows reads text files with "\r\n" turned into "\n"; do the same here so
// that a file behaves alike on both builds.
void normaliseLineEnd(char *piece)
{
    size_t n = strlen(piece);
    if (n >= 2 && piece[n - 2] == '\r' && piece[n - 1] == '\n') {
        piece[n - 2] = '\n';
        piece[n - 1] = 0;
    }
}
