#include "busgate_internal.h"

#include <stdio.h>
#include <stdlib.h>

BusgateState g_busgate;

void Trace(const char *line)
{
    // OutputDebugStringA changes the last error under Wine; callers rely on it.
    uint32_t saved = lastError();
    os().debug->output(line);
    setLastError(saved);
}

static bool debugValueIn(int32_t (*open)(const char *, OsHandle *))
{
    OsHandle key = nullptr;
    if (open(SMB_DEBUG_KEY, &key) != 0)
        return false;
    bool present = os().registry->query(key, "Debug", nullptr, nullptr) == 0;
    os().registry->close(key);
    return present;
}

// The library's own registry view first; a 32-bit library then looks where
// the 64-bit tools write.
static bool debugEnabled(void)
{
    return debugValueIn(os().registry->openForRead) || debugValueIn(os().registry->openNativeForRead);
}

static int formatInto(char *out, size_t cap, int32_t code, const char *text,
                      const char *message)
{
    unsigned int hex = static_cast<unsigned int>(code);
    if (code == 0)
        return snprintf(out, cap, "%s\n", text);
    if (message && code < 0)
        return snprintf(out, cap, "%s FAILURE (0x%08x): %s\n", text, hex, message);
    if (message)
        return snprintf(out, cap, "%s FAILURE (%d): %s\n", text, static_cast<int>(code), message);
    if (code < 0)
        return snprintf(out, cap, "%s FAILURE: (0x%08x)\n", text, hex);
    return snprintf(out, cap, "%s FAILURE: (%d)\n", text, static_cast<int>(code));
}

char *FormatFailureLine(int32_t code, const char *text, const char *message)
{
    if (!text)
        text = "";
    int n = formatInto(nullptr, 0, code, text, message);
    if (n < 0)
        return nullptr;
    char *line = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (line)
        formatInto(line, static_cast<size_t>(n) + 1, code, text, message);
    return line;
}

void ReportFailure(int32_t code, const char *text)
{
    uint32_t saved = lastError();
    // The Debug value is looked up anew for each report; without it there
    // is nothing to build.
    if (debugEnabled()) {
        char *message = code != 0 ? os().debug->systemMessage(static_cast<uint32_t>(code)) : nullptr;
        char *line = FormatFailureLine(code, text, message);
        if (line)
            os().debug->output(line);
        free(line);
        os().debug->freeMessage(message);
    }
    setLastError(saved);
}
