// The administrator password where it meets a command line: the one rule
// for its text, the file that keeps it off every command line, and the
// masking of every argument that carries it.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "bios_internal.h"

FILE *biosOpenForReading(const char *name, const char *mode)
{
    FILE *f = fopen(name, mode);
#ifndef _WIN32
    // A folder opens here and reads as an empty file.
    struct stat st;
    if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        errno = EISDIR;
        return NULL;
    }
#endif
    return f;
}

int biosIsPasswordText(const char *text)
{
    size_t len = text ? strlen(text) : 0;
    if (len == 0 || len % 2 != 0 || len > BIOS_PASSWORD_TEXT_MAX)
        return 0;
    for (size_t i = 0; i < len; i++)
        if (biosHexDigit(text[i]) < 0)
            return 0;
    return 1;
}

namespace {

bool isBlank(int c) { return c == ' ' || c == '\t'; }

// Holds the first line while it is checked, and wipes it however the check
// ends.
struct LineBuffer {
    char text[256];
    ~LineBuffer() { memset(text, 0, sizeof text); }
};

} // namespace

BiosPasswordFile biosReadPasswordFile(const char *name, char *text, size_t size, int *error)
{
    BiosPasswordFile result = BIOS_PASSWORD_FILE_OK;
    LineBuffer line;
    size_t n = 0;
    bool whole = false;
    if (error)
        *error = 0;
    if (size > 0)
        text[0] = 0;
    FILE *f = biosOpenForReading(name, "rb");
    if (!f) {
        if (error)
            *error = errno;
        return BIOS_PASSWORD_FILE_UNREADABLE;
    }
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') {
        if (n + 1 >= sizeof line.text)
            break;
        line.text[n++] = (char)c;
    }
    whole = c == EOF || c == '\n';
    if (ferror(f)) {
        if (error)
            *error = errno;
        result = BIOS_PASSWORD_FILE_UNREADABLE;
    }
    fclose(f);
    line.text[n] = 0;
    if (result != BIOS_PASSWORD_FILE_OK)
        return result;
    // A zero byte on the line (a UTF-16 file, say) is no text of ours.
    if (!whole || strlen(line.text) != n)
        return BIOS_PASSWORD_FILE_MALFORMED;
    char *start = line.text;
    if ((unsigned char)start[0] == 0xEF && (unsigned char)start[1] == 0xBB && (unsigned char)start[2] == 0xBF)
        start += 3;
    size_t len = strlen(start);
    if (len > 0 && start[len - 1] == '\r')
        start[--len] = 0;
    while (isBlank(*start))
        start++, len--;
    while (len > 0 && isBlank(start[len - 1]))
        start[--len] = 0;
    if (len == 0)
        result = BIOS_PASSWORD_FILE_EMPTY;
    else if (!biosIsPasswordText(start) || len >= size)
        result = BIOS_PASSWORD_FILE_MALFORMED;
    else
        memcpy(text, start, len + 1);
    return result;
}

const char *biosPasswordFileProblem(BiosPasswordFile result)
{
    switch (result) {
    case BIOS_PASSWORD_FILE_UNREADABLE:
        return "could not be read";
    case BIOS_PASSWORD_FILE_EMPTY:
        return "is empty: its first line must hold the password";
    case BIOS_PASSWORD_FILE_MALFORMED:
        return "does not hold a password on its first line: 1 to 12 scan codes, each two hexadecimal digits";
    default:
        return "";
    }
}

// Length of the name of `names` that `arg` begins with after its '/' or
// '-', the longest one; 0 for none.
static size_t secretName(const char *arg, const char *const *names, int nameCount)
{
    if (arg[0] != '/' && arg[0] != '-')
        return 0;
    size_t best = 0;
    for (int i = 0; i < nameCount; i++) {
        size_t len = strlen(names[i]);
        if (len > best && biosSameText(arg + 1, names[i], len) && strlen(arg + 1) >= len)
            best = len;
    }
    return best;
}

static bool isBareName(const char *arg, const char *const *names, int nameCount)
{
    for (int i = 0; i < nameCount; i++)
        if (biosSameText(arg, names[i], (size_t)-1))
            return true;
    return false;
}

const char *biosShownArgument(const char *const *args, int position, const char *const *names, int nameCount,
                              char *buffer, size_t size)
{
    const char *arg = args[position];
    if (position > 0) {
        const char *before = args[position - 1];
        if (secretName(before, names, nameCount) || isBareName(before, names, nameCount)) {
            snprintf(buffer, size, "%s", BIOS_MASK_WORD);
            return buffer;
        }
    }
    size_t name = secretName(arg, names, nameCount);
    if (name == 0 || arg[name + 1] == 0)
        return arg;
    snprintf(buffer, size, "%.*s%s", (int)(name + 1), arg, BIOS_MASK_WORD);
    return buffer;
}
