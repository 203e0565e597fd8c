// The administrator password where it meets a command line: the one rule
// for its text, the file that keeps it off every command line, and the
// masking of every argument that carries it.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "bios_internal.h"
#include "os.h"

FILE *biosOpenForReading(const char *name, const char *mode) { return osOpenForReading(name, mode); }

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

// The longest first line looked at; a longer one holds no password.
constexpr size_t kLineMax = 255;

// The file's first bytes and its first line, wiped however the read ends.
struct PasswordBytes {
    // Room for a byte-order mark and the longest line, in UTF-16 with its
    // line end: a line longer than that is seen to be so.
    char raw[4 + 2 * (kLineMax + 2)];
    char line[kLineMax + 1];
    ~PasswordBytes()
    {
        memset(raw, 0, sizeof raw);
        memset(line, 0, sizeof line);
    }
};

// The first line of `raw`, as a control file's is read: after a UTF-8 or
// UTF-16 (either order) byte-order mark only ASCII, without one the bytes
// as they stand; no NUL either way. False for a line that cannot be text
// of ours or is longer than kLineMax characters.
bool firstLine(const unsigned char *raw, size_t n, char *line)
{
    size_t at = 0, unit = 1;
    bool bigEndian = false, decoded = false;
    if (n >= 3 && raw[0] == 0xEF && raw[1] == 0xBB && raw[2] == 0xBF) {
        at = 3;
        decoded = true;
    } else if (n >= 2 && ((raw[0] == 0xFF && raw[1] == 0xFE) || (raw[0] == 0xFE && raw[1] == 0xFF))) {
        at = 2;
        unit = 2;
        bigEndian = raw[0] == 0xFE;
        decoded = true;
    }
    size_t used = 0;
    for (; at < n; at += unit) {
        if (at + unit > n)
            return false; // ends inside a UTF-16 character
        unsigned c = unit == 1 ? raw[at]
                               : bigEndian ? (unsigned)(raw[at] << 8 | raw[at + 1])
                                           : (unsigned)(raw[at + 1] << 8 | raw[at]);
        if (c == '\n')
            break;
        if (c == 0 || (decoded && c > 0x7F) || used == kLineMax)
            return false;
        line[used++] = (char)c;
    }
    line[used] = 0;
    return true;
}

} // namespace

BiosPasswordFile biosReadPasswordFile(const char *name, char *text, size_t size, int *error)
{
    PasswordBytes bytes;
    size_t n = 0;
    int why = 0;
    if (error)
        *error = 0;
    if (size > 0)
        text[0] = 0;
    // Read once, in one pass: the value is what the file held then.
    int read = osReadRegularFile(name, bytes.raw, sizeof bytes.raw, &n, &why);
    if (read == OS_READ_NOT_REGULAR)
        return BIOS_PASSWORD_FILE_NOT_REGULAR;
    if (read != OS_READ_OK) {
        if (error)
            *error = why;
        return BIOS_PASSWORD_FILE_UNREADABLE;
    }
    if (!firstLine((const unsigned char *)bytes.raw, n, bytes.line))
        return BIOS_PASSWORD_FILE_MALFORMED;
    char *start = bytes.line;
    size_t len = strlen(start);
    if (len > 0 && start[len - 1] == '\r')
        start[--len] = 0;
    while (isBlank(*start))
        start++, len--;
    while (len > 0 && isBlank(start[len - 1]))
        start[--len] = 0;
    if (len == 0)
        return BIOS_PASSWORD_FILE_EMPTY;
    if (!biosIsPasswordText(start) || len >= size)
        return BIOS_PASSWORD_FILE_MALFORMED;
    memcpy(text, start, len + 1);
    return BIOS_PASSWORD_FILE_OK;
}

const char *biosPasswordFileProblem(BiosPasswordFile result)
{
    switch (result) {
    case BIOS_PASSWORD_FILE_UNREADABLE:
        return "could not be read";
    case BIOS_PASSWORD_FILE_NOT_REGULAR:
        return "is not a regular file (a pipe or a device, say), so it was not read";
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
