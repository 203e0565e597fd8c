// What every part of tarvex shares: the limits of its buffers, the one way
// a run ends, its output and the small text readers.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "os.h"

// ---------------------------------------------------------------- limits

constexpr int kMaxTokens = 512;          // command array
constexpr int kControlFileTokens = 500;  // more is "too large"
constexpr size_t kTokenMax = 79;         // characters per token
constexpr size_t kPasswordMax = 79;      // the "/PAP" value
constexpr size_t kControlNameMax = 95;
constexpr size_t kKestaArgsMax = 95;
constexpr size_t kDataNameMax = 79;
constexpr size_t kDefNameMax = 31;
constexpr size_t kItemTextMax = 79;      // item text and value
constexpr size_t kNumberTextMax = 31;    // number texts in the lookups
constexpr size_t kLocationTextMax = 15;
constexpr int kMessageCount = 100;
constexpr size_t kMessageMax = 79;
constexpr size_t kControlLineMax = 255;

// ---------------------------------------------------------------- exit

// Thrown to end the run; caught by the entry function, which closes the
// driver and returns the code. Every part ends a failed run this way.
struct TarvexExit {
    int code;
};

[[noreturn]] void tarvexExit(int code);

// The end of a refusal that stops a run before it changes anything:
// "; nothing is changed" in tarvex, nothing in a program that never
// changes anything (which turns it off once at start-up).
void tvSetChangesNothing(bool on);
const char *tvUnchangedNote(void);


// fopen for reading that refuses a directory, as the Windows build's fopen
// does (errno EISDIR); NULL with errno set on failure.
FILE *openForReading(const char *name, const char *mode);

// ---------------------------------------------------------------- output

void tvPrintf(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// ---------------------------------------------------------------- text

// Any letter case: the library's rule (biosSameText), here where the
// compiler can inline it, since every lookup by name compares with it.
inline bool sameText(const char *a, const char *b)
{
    for (;; a++, b++) {
        if (*a != *b) {
            // Equal bytes need no folding: most compares meet the same spelling.
            char x = (*a >= 'A' && *a <= 'Z') ? (char)(*a - 'A' + 'a') : *a;
            char y = (*b >= 'A' && *b <= 'Z') ? (char)(*b - 'A' + 'a') : *b;
            if (x != y)
                return false;
        } else if (*a == 0) {
            return true;
        }
    }
}
// Where words part, on a control-file line and in a kesta argument text.
// All three lie at or below ',', where few characters of a word do.
inline bool isWordBreak(char c) { return c <= ',' && (c == ' ' || c == ',' || c == '\n'); }
// biosHexDigit's digits, here where the compiler can inline them: every
// number of a definition file passes through them.
inline int hexDigit(char c)
{
    unsigned d = (unsigned)(unsigned char)c - '0';
    if (d < 10)
        return (int)d;
    d = ((unsigned)(unsigned char)c | 0x20u) - 'a';
    return d < 6 ? (int)d + 10 : -1;
}
// Two prefix characters skipped, then base-16 digits; see docs.
uint32_t readNumber(const char *text);
void normaliseLineEnd(char *piece);  // "\r\n" read as "\n", as Windows text mode does
