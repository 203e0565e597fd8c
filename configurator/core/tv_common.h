// What every part of the configurator shares: the limits of its texts, the
// refusal that stops a step, its output and the small text rules.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "biosservice.h"

// ---------------------------------------------------------------- limits

constexpr int kMaxTokens = 512;          // commands and settings of one run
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

// ---------------------------------------------------------------- refusals

// Why a step cannot go on. The core hands it back; a run step prints
// `about` as it stands, posts message `message` of the definition when
// there is one, prints `note`, and ends the run. Empty (false) when nothing was refused.
struct Refusal {
    bool refused = false;
    std::string about;  // printed first, to the letter
    int message = -1;   // the definition's message posted after it, -1: none
    std::string note;   // printed last: which word, which command, which line

    explicit operator bool() const { return refused; }
};

inline Refusal refuse(std::string about, int message = -1, std::string note = "")
{
    return Refusal{ true, std::move(about), message, std::move(note) };
}

// printf into a std::string, for the texts a refusal carries.
std::string textOf(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// ---------------------------------------------------------------- output

void tvPrintf(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// ---------------------------------------------------------------- text

// Now, in UTC: "2027-01-04T18:30:05Z" (ISO 8601, seconds).
std::string utcTimeText();

// Any letter case, by the library's rule.
inline bool sameText(const char *a, const char *b) { return biosSameText(a, b, (size_t)-1) != 0; }
// The text as that rule compares it: every letter small.
std::string foldedText(const char *text);
// Where words part: on a definition-file or control-file line, and in
// kesta's argument text.
inline bool isWordBreak(char c) { return c == ' ' || c == ',' || c == '\n'; }
// Two prefix characters skipped, then base-16 digits (the library's);
// saturates at 0xFFFFFFFF. See docs/definition-file.md.
uint32_t readNumber(const char *text);
