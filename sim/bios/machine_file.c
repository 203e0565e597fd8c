/* Reading a machine description (docs/simulator.md, "Machine file").
 * Freestanding like the rest of the model: it also runs in the driver. */
#include "../freestanding.h"
#include "model.h"

#include "bios_wire.h"

/* The unread rest of one line, bounded by end because the text carries no terminator. Copying it
   saves a position, and assigning the copy back rewinds. */
typedef struct Cursor {
    const char *p;
    const char *end; /* end of the line, comment excluded */
} Cursor;

static int isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

static int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Next blank-separated word; 0 at the end of the line. */
static int word(Cursor *c, const char **w, size_t *n)
{
    while (c->p < c->end && isBlank(*c->p))
        c->p++;
    if (c->p >= c->end)
        return 0;
    *w = c->p;
    while (c->p < c->end && !isBlank(*c->p))
        c->p++;
    *n = (size_t)(c->p - *w);
    return 1;
}

/* The word has no terminator, so both lengths must agree: the loop refuses a word longer than lit,
   and the last test one that is only its beginning, such as "refuse" against "refuse-smi". */
static int is(const char *w, size_t n, const char *lit)
{
    size_t i = 0;
    for (; i < n; i++)
        if (lit[i] == 0 || lit[i] != w[i])
            return 0;
    return lit[i] == 0;
}

/* Takes a word when there is one, so a caller that wants to read on must save the cursor first. */
static int atEnd(Cursor *c)
{
    const char *w;
    size_t n;
    return !word(c, &w, &n);
}

/* Hexadecimal, "0x" optional. */
static int hexNumber(Cursor *c, uint32_t max, uint32_t *v)
{
    const char *w;
    size_t n;
    if (!word(c, &w, &n))
        return 0;
    if (n > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
        w += 2;
        n -= 2;
    }
    /* Eight digits fill 32 bits exactly, so the shifts lose nothing; leading zeros count towards
       the limit. */
    if (n == 0 || n > 8)
        return 0;
    uint32_t r = 0;
    for (size_t i = 0; i < n; i++) {
        int d = hexDigit(w[i]);
        if (d < 0)
            return 0;
        r = (r << 4) | (uint32_t)d;
    }
    if (r > max)
        return 0;
    *v = r;
    return 1;
}

static int decNumber(Cursor *c, uint32_t min, uint32_t max, uint32_t *v)
{
    const char *w;
    size_t n;
    /* Nine digits reach 999999999 at most, which fits 32 bits, so the sum cannot wrap before the
       range check. */
    if (!word(c, &w, &n) || n > 9)
        return 0;
    uint32_t r = 0;
    for (size_t i = 0; i < n; i++) {
        if (w[i] < '0' || w[i] > '9')
            return 0;
        r = r * 10u + (uint32_t)(w[i] - '0');
    }
    if (r < min || r > max)
        return 0;
    *v = r;
    return 1;
}

/* The rest of the line as hex pairs, in one or more words; 0 when a word
 * has an odd length or a non-hex character, or more than max bytes. */
static int hexBytes(Cursor *c, uint8_t *out, uint32_t max, uint32_t *count)
{
    const char *w;
    size_t n;
    /* An empty rest succeeds with a count of 0, which callers refuse themselves. On failure out
       may be partly written, but count is untouched. "0A1B 2C" gives three bytes. */
    uint32_t k = 0;
    while (word(c, &w, &n)) {
        if (n % 2u)
            return 0;
        for (size_t i = 0; i < n; i += 2) {
            int hi = hexDigit(w[i]), lo = hexDigit(w[i + 1]);
            if (hi < 0 || lo < 0 || k >= max)
                return 0;
            out[k++] = (uint8_t)(hi * 16 + lo);
        }
    }
    *count = k;
    return 1;
}

static int addFault(SimMachine *m, uint32_t kind, uint32_t key, uint32_t first, uint32_t count)
{
    if (m->faultCount >= SIM_MAX_FAULTS)
        return 0;
    SimFault *f = &m->faults[m->faultCount++];
    f->kind = kind;
    f->key = key;
    f->first = first;
    f->count = count;
    f->seen = 0;
    return 1;
}

static int requestCode(const char *w, size_t n, uint32_t *code)
{
    static const struct { const char *name; uint32_t code; } names[] = {
        { "read-memory", BIOS_IOCTL_READ_MEMORY },
        { "smi", BIOS_IOCTL_SMI },
        { "smbios", BIOS_IOCTL_GET_SMBIOS },
        { "read-cmos", BIOS_IOCTL_READ_CMOS },
        { "write-cmos", BIOS_IOCTL_WRITE_CMOS },
    };
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
        if (is(w, n, names[i].name)) {
            *code = names[i].code;
            return 1;
        }
    }
    return 0;
}

static int faultLine(SimMachine *m, Cursor *c)
{
    const char *w;
    size_t n;
    /* The count stays 1 when the line names none: "refuse read-cmos 3" is stored with first 3 and
       count 1. */
    uint32_t a, first, count = 1;
    if (!word(c, &w, &n))
        return 0;
    if (is(w, n, "refuse") || is(w, n, "refuse-smi")) {
        int smi = is(w, n, "refuse-smi");
        Cursor save = *c;
        const char *k;
        size_t kn;
        if (smi) {
            if (!hexNumber(c, 0xFF, &a))
                return 0;
        } else if (!(word(c, &k, &kn) && requestCode(k, kn, &a))) {
            *c = save;
            /* Not a known name: the word is read again as a hexadecimal code, which must lie in
               the range of the BIOS codes and have its two low bits clear, as buffered control
               codes do. */
            if (!hexNumber(c, 0xFFFFFFFFu, &a))
                return 0;
            if (a < BIOS_IOCTL_READ_MEMORY || a > BIOS_IOCTL_WRITE_CMOS || (a & 3u))
                return 0;
        }
        if (!decNumber(c, 1, 1000000000u, &first))
            return 0;
        save = *c;
        if (!atEnd(c)) {
            *c = save;
            if (!decNumber(c, 0, 1000000000u, &count) || !atEnd(c))
                return 0;
        }
        return addFault(m, smi ? SIM_FAULT_REFUSE_SMI : SIM_FAULT_REFUSE_CODE, a, first, count);
    }
    if (is(w, n, "cmos-write"))
        return hexNumber(c, 0xFF, &a) && atEnd(c) && addFault(m, SIM_FAULT_CMOS_WRITE, a, 1, 0);
    if (is(w, n, "cmos-read-short"))
        return hexNumber(c, 0xFF, &a) && atEnd(c) && addFault(m, SIM_FAULT_CMOS_SHORT_READ, a, 1, 0);
    if (is(w, n, "smbios-empty")) {
        /* Flags may be set before the rest of the line is checked: a refused line makes
           simMachineParse drop the whole machine under construction. */
        m->faultFlags |= SIM_FLAG_SMBIOS_EMPTY;
        return atEnd(c);
    }
    if (is(w, n, "no-device")) {
        m->faultFlags |= SIM_FLAG_NO_DEVICE;
        return atEnd(c);
    }
    if (is(w, n, "bcpnv")) {
        m->faultFlags |= SIM_FLAG_NO_BCPNV;
        return word(c, &w, &n) && is(w, n, "missing") && atEnd(c);
    }
    if (is(w, n, "nvram")) {
        if (!word(c, &w, &n))
            return 0;
        if (is(w, n, "no-terminator"))
            m->faultFlags |= SIM_FLAG_NO_TERMINATOR;
        else if (is(w, n, "missing"))
            m->faultFlags |= SIM_FLAG_NO_NVRAM_LIST;
        else if (is(w, n, "truncate")) {
            if (!decNumber(c, 1, SIM_MAX_ITEMS, &m->truncateItems))
                return 0;
        } else
            return 0;
        return atEnd(c);
    }
    return 0;
}

/* The rest of the line, blanks around it dropped, as a text of at most
 * SIM_VERSION_MAX - 1 characters (at least `least`). */
static int restOfLine(Cursor *c, char *text, size_t least)
{
    while (c->p < c->end && isBlank(*c->p))
        c->p++;
    const char *e = c->end;
    while (e > c->p && isBlank(e[-1]))
        e--;
    size_t vn = (size_t)(e - c->p);
    if (vn < least || vn >= SIM_VERSION_MAX)
        return 0;
    simFill(text, 0, SIM_VERSION_MAX);
    simCopy(text, c->p, vn);
    return 1;
}

static int passwordLine(SimMachine *m, Cursor *c, int admin)
{
    uint8_t codes[12];
    uint32_t n;
    Cursor save = *c;
    const char *w;
    size_t wn;
    uint8_t *dst = m->cmos + (admin ? simPapLocation(m) : simPopLocation(m));
    /* The zero fill pads a user password shorter than seven codes, since seven bytes are copied
       whatever was given. */
    simFill(codes, 0, sizeof codes);
    if (word(c, &w, &wn) && is(w, wn, "none")) {
        simFill(dst, 0, 7);
        return atEnd(c);
    }
    *c = save;
    if (!hexBytes(c, codes, admin ? 12u : 7u, &n) || n == 0)
        return 0;
    for (uint32_t i = 0; i < n; i++)
        if (codes[i] == 0)
            return 0;
    if (admin)
        simStoredForm(codes, n, dst);
    else
        simCopy(dst, codes, 7);
    return 1;
}

static int line(SimMachine *m, Cursor *c, int first)
{
    const char *w;
    size_t n;
    uint32_t a, b, len;
    uint8_t bytes[256];
    if (!word(c, &w, &n))
        return 1; /* blank or comment */
    /* The build starts the machine over, so it comes before every other
     * statement. */
    if (is(w, n, "build")) {
        uint32_t b;
        if (!first || !word(c, &w, &n) || (b = simBuildNamed(w, n)) == SIM_BUILD_COUNT || !atEnd(c))
            return 0;
        simMachineDefaultOf(m, b);
        return 1;
    }
    if (is(w, n, "bios"))
        return restOfLine(c, m->biosVersion, 1);
    if (is(w, n, "manufacturer"))
        return restOfLine(c, m->manufacturer, 0);
    if (is(w, n, "product"))
        return restOfLine(c, m->productName, 0);
    if (is(w, n, "serial"))
        return restOfLine(c, m->serialNumber, 0);
    if (is(w, n, "uuid")) {
        uint32_t got;
        if (!hexBytes(c, bytes, 16, &got) || got != 16)
            return 0;
        simCopy(m->uuid, bytes, 16);
        return 1;
    }
    if (is(w, n, "cmos")) {
        if (!hexNumber(c, 0xFF, &a) || !hexBytes(c, bytes, 256u - a, &len) || len == 0)
            return 0;
        simCopy(m->cmos + a, bytes, len);
        return 1;
    }
    if (is(w, n, "boot") || is(w, n, "data")) {
        int boot = is(w, n, "boot");
        uint32_t size = boot ? SIM_BOOT_SIZE : SIM_FURTHER_SIZE;
        if (!hexNumber(c, size - 1u, &a) || !hexBytes(c, bytes, size - a, &len) || len == 0)
            return 0;
        simCopy(m->secure + (boot ? 0u : SIM_BOOT_SIZE) + a, bytes, len);
        return 1;
    }
    if (is(w, n, "password"))
        return passwordLine(m, c, 1);
    if (is(w, n, "userpassword"))
        return passwordLine(m, c, 0);
    if (is(w, n, "nvram")) {
        if (!hexNumber(c, 0xFF, &a) || !hexNumber(c, 0x0FFF, &b) || !decNumber(c, 1, 16, &len) ||
            !atEnd(c) || m->extraCount >= SIM_MAX_EXTRA_ITEMS)
            return 0;
        uint32_t d = ((len - 1u) << 12) | b;
        m->extraItems[m->extraCount][0] = (uint8_t)a;
        m->extraItems[m->extraCount][1] = (uint8_t)d;
        m->extraItems[m->extraCount][2] = (uint8_t)(d >> 8);
        m->extraCount++;
        return 1;
    }
    if (is(w, n, "checks")) {
        if (!word(c, &w, &n) || !is(w, n, "keep"))
            return 0;
        m->faultFlags |= SIM_FLAG_KEEP_CHECKS;
        return atEnd(c);
    }
    if (is(w, n, "fault"))
        return faultLine(m, c);
    return 0;
}

/* Returns 0, or the number of the first refused line, counted from 1. All work goes into next, and
   m is replaced only at the end, so a bad text leaves the running machine as it was. A null or
   empty text is accepted and gives the default machine. */
int simMachineParse(SimMachine *m, const char *text, size_t len)
{
    SimMachine next;
    simMachineDefault(&next);
    size_t i = 0;
    int number = 0, seen = 0;
    while (text && i < len) {
        size_t start = i;
        while (i < len && text[i] != '\n')
            i++;
        number++;
        Cursor c = { text + start, text + i };
        for (const char *q = c.p; q < c.end; q++) {
            if (*q == '#') {
                c.end = q;
                break;
            }
            /* A zero byte is refused in a statement but passes unseen in a comment, since the scan
               stops at #. */
            if (*q == 0)
                return number;
        }
        const char *w;
        size_t wn;
        /* Looks ahead on a copy so that blank and comment lines do not count as statements: build
           may still follow them. */
        Cursor peek = c;
        int statement = word(&peek, &w, &wn);
        if (!line(&next, &c, !seen))
            return number;
        seen |= statement;
        if (i < len)
            i++;
    }
    /* Runs after the last line, so it sees the final contents whatever the order of statements. */
    if (!(next.faultFlags & SIM_FLAG_KEEP_CHECKS))
        simRefreshChecks(&next);
    simCopy(m, &next, sizeof next);
    return 0;
}
