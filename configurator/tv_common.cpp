#include "tv_common.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "biosservice.h"

void tarvexExit(int code) { throw TarvexExit{ code }; }

FILE *openForReading(const char *name, const char *mode)
{
    FILE *f = fopen(name, mode);
#ifndef _WIN32
    // A directory opens here and reads as an empty file.
    struct stat st;
    if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        errno = EISDIR;
        return NULL;
    }
#endif
    return f;
}

// The program's lines share the library's sink, so the two never need
// flushing against each other.
void tvPrintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    biosVPrintf(format, ap);
    va_end(ap);
}


// biosHexDigit's digits, here where the compiler can inline them: every
// number of a definition file passes through readNumber.
static inline int hexDigit(char c)
{
    unsigned d = (unsigned)(unsigned char)c - '0';
    if (d < 10)
        return (int)d;
    d = ((unsigned)(unsigned char)c | 0x20u) - 'a';
    return d < 6 ? (int)d + 10 : -1;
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
