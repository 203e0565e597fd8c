#include "tv_common.h"

#include <stdarg.h>
#include <time.h>

std::string textOf(const char *format, ...)
{
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    int n = vsnprintf(NULL, 0, format, ap);
    va_end(ap);
    std::string text(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0)
        vsnprintf(&text[0], (size_t)n + 1, format, again);
    va_end(again);
    return text;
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

std::string foldedText(const char *text)
{
    std::string folded(text);
    for (char &c : folded)
        c = biosLowerAscii(c);
    return folded;
}

uint32_t readNumber(const char *text)
{
    if (!text[0] || !text[1] || !text[2])
        return 0;
    uint32_t v = 0;
    for (const char *p = text + 2;; p++) {
        int digit = biosHexDigit(*p);
        if (digit < 0)
            return v;
        uint32_t d = (uint32_t)digit;
        // Saturates like strtoul with a 32-bit long.
        if (v > (0xFFFFFFFFu - d) / 16u)
            return 0xFFFFFFFFu;
        v = v * 16u + d;
    }
}

std::string utcTimeText()
{
    time_t now = time(nullptr);
    char text[32] = "";
#ifdef _WIN32
    struct tm *t = gmtime(&now);  // the C runtime's is per thread
    if (t)
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", t);
#else
    struct tm t;
    if (gmtime_r(&now, &t))
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
#endif
    return text;
}
