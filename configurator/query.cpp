// Reading the selections back: for every selection the first word whose
// write would leave the bits as they are, which is what makes the listing
// replay exactly.
#include "query.h"

#include <stdio.h>
#include <string.h>

namespace {

const char *const kPasswordNames[] = { "cmosUserPassword", "cmosSuperPassword", "changeuserpassword",
                                       "newpop", "changeadminpassword", "newpap" };
// Names the evaluation takes before any selection lookup, or never as a
// plain selection: a line naming them would not replay as a selection.
const char *const kPassedNames[] = { "errormessage", "dsk", "diskette", "file", "pap" };
const char *const kBootNames[] = { "PrimaryBootSequence", "AutomaticBootSequence", "ErrorBootSequence",
                                   "MfgBootSequence" };

bool isOneOf(const char *name, const char *const *names, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (sameText(name, names[i]))
            return true;
    return false;
}

template <size_t N> bool isOneOf(const char *name, const char *const (&names)[N]) { return isOneOf(name, names, N); }

bool isPasswordCommand(const char *name) { return isOneOf(name, kPasswordNames + 2, 4); }

// A number the evaluation would read: present, not empty, not longer than
// its lookup buffer (a longer one ends tarvex's run).
bool usableNumber(const ItemList &items, long item, uint32_t &out)
{
    if (item < 0)
        return false;
    const char *v = items.value((size_t)item);
    if (!v[0] || strlen(v) > kNumberTextMax)
        return false;
    out = readNumber(v);
    return true;
}

bool present(const ItemList &items, long item) { return item >= 0 && items.value((size_t)item)[0] != 0; }

// A word a control file can carry as one token.
bool replayableWord(const char *text)
{
    if (!text[0] || text[0] == '/' || itemKey(text) != KEY_OTHER)
        return false;
    return strpbrk(text, " ,\r\n") == NULL;
}

std::vector<QueryWord> wordsOf(const ItemList &items, size_t head)
{
    std::vector<QueryWord> words;
    for (size_t i = head + 1; i < items.blockEnd(head); i++) {
        const char *t = items.text(i);
        uint32_t value;
        // The evaluation takes the last item of a word: findInBlock's.
        if (replayableWord(t) && usableNumber(items, items.findInBlock(head, t), value))
            words.push_back({ t, value });
    }
    return words;
}

bool isLocation(const ItemList &items, long item, const char *where)
{
    return item >= 0 && strlen(items.value((size_t)item)) <= kLocationTextMax &&
           sameText(items.value((size_t)item), where);
}

bool onPasswordBytes(const QueryDefinition &qd, uint32_t offset, uint32_t width)
{
    for (uint32_t i = 0; i < width; i++)
        if (offset + i < 256 && qd.passwordByte[offset + i])
            return true;
    return false;
}

std::string complaint(const char *name, const char *why) { return std::string(name) + ": not read: " + why; }

uint32_t widthOf(uint32_t mask) { return mask > 0xFF ? 2 : 1; }

uint32_t alarmWidth(QueryKind k) { return k == QK_DAY ? 1 : 2; }

} // namespace

QueryDefinition describeSelections(const Definition &def, std::vector<std::string> &complaints)
{
    const ItemList &items = def.items;
    QueryDefinition qd;
    for (const char *pw : { "cmosSuperPassword", "cmosUserPassword" }) {
        uint32_t at;
        if (usableNumber(items, mergedPlace(items, pw).byte, at))
            for (uint32_t i = at; i < at + 7 && i < 256; i++)
                qd.passwordByte[i] = true;
    }
    size_t i = 0;
    while (i < items.size()) {
        if (!items.isSelection(i)) {
            i++;
            continue;
        }
        size_t head = i;
        i = items.blockEnd(head);
        const char *name = items.value(head);
        // A later selection of a name the evaluation never reaches.
        if (items.evaluationMatch(name) != (long)head)
            continue;
        if (isOneOf(name, kPasswordNames) || isOneOf(name, kPassedNames))
            continue;
        QuerySelection s;
        s.name = name;
        long loc = items.findInBlock(head, "location"), mask = items.findInBlock(head, "mask"),
             byte = items.findInBlock(head, "byte");
        if (isOneOf(name, kBootNames)) {
            s.kind = QK_BOOT;
            if (!present(items, items.findInBlock(head, "ModValue")) || !present(items, loc) ||
                !usableNumber(items, byte, s.offset)) {
                complaints.push_back(complaint(name, "it lacks its byte, ModValue or location"));
                continue;
            }
            if (s.offset > 32 - 8) {
                complaints.push_back(complaint(name, "it lies outside the 32-byte boot-sequence block"));
                continue;
            }
            s.words = wordsOf(items, head);
            for (QueryWord &w : s.words)
                w.value &= 0xFF;
            qd.selections.push_back(s);
            continue;
        }
        bool alarm = true;
        if (sameText(name, "alarmtimeminute"))
            s.kind = QK_MINUTE;
        else if (sameText(name, "alarmtimehour"))
            s.kind = QK_HOUR;
        else if (sameText(name, "alarmdayofmonth"))
            s.kind = QK_DAY;
        else
            alarm = false;
        if (alarm) {
            MergedPlace p = mergedPlace(items, name);
            if (!present(items, p.mask) || !usableNumber(items, p.byte, s.offset) || !present(items, p.location)) {
                complaints.push_back(complaint(name, "it lacks its location, mask or byte"));
                continue;
            }
            if (!isLocation(items, p.location, "cmos")) {
                complaints.push_back(complaint(name, "its location is not cmos"));
                continue;
            }
            if (s.offset > 256 - alarmWidth(s.kind)) {
                complaints.push_back(complaint(name, "it lies outside the 256-byte CMOS image"));
                continue;
            }
            if (onPasswordBytes(qd, s.offset, alarmWidth(s.kind))) {
                complaints.push_back(complaint(name, "it lies on the password bytes"));
                continue;
            }
            qd.selections.push_back(s);
            continue;
        }
        s.words = wordsOf(items, head);
        // An empty block only lets a command name through.
        if (loc < 0 && mask < 0 && byte < 0 && s.words.empty())
            continue;
        if (isLocation(items, loc, "cmos"))
            s.kind = QK_PLAIN;
        else if (isLocation(items, loc, "eeprom"))
            s.kind = QK_EEPROM;
        else {
            complaints.push_back(complaint(name, "its location is neither cmos nor eeprom"));
            continue;
        }
        if (!usableNumber(items, mask, s.mask) || !usableNumber(items, byte, s.offset)) {
            complaints.push_back(complaint(name, "it lacks its mask or byte"));
            continue;
        }
        if (s.words.empty()) {
            complaints.push_back(complaint(name, "it has no setting words"));
            continue;
        }
        uint32_t width = widthOf(s.mask);
        if (s.kind == QK_EEPROM) {
            if (usableNumber(items, items.findInBlock(head, "cbyte"), s.companion) && s.companion != 0 &&
                s.companion > 256 - width) {
                complaints.push_back(complaint(name, "its companion lies outside the 256-byte CMOS image"));
                continue;
            }
        } else if (s.offset > 256 - width) {
            complaints.push_back(complaint(name, "it lies outside the 256-byte CMOS image"));
            continue;
        }
        if ((s.kind == QK_PLAIN && onPasswordBytes(qd, s.offset, width)) ||
            (s.companion != 0 && onPasswordBytes(qd, s.companion, width))) {
            complaints.push_back(complaint(name, "it lies on the password bytes"));
            continue;
        }
        qd.selections.push_back(s);
    }

    // The diskette command looks its two selections up as the evaluation
    // does; it writes them only where both lie in CMOS.
    long fdd = items.evaluationMatch("cmosfddtype"), equipment = items.evaluationMatch("cmosEquipment");
    for (size_t k = 0; k < qd.selections.size(); k++) {
        const QuerySelection &s = qd.selections[k];
        if (s.kind != QK_PLAIN)
            continue;
        if (fdd >= 0 && s.name == items.value((size_t)fdd))
            qd.diskette.fdd = (long)k;
        if (equipment >= 0 && s.name == items.value((size_t)equipment))
            qd.diskette.equipment = (long)k;
    }
    return qd;
}

// ---------------------------------------------------------------- reading

namespace {

// The field a plain selection's write touches, and whether writing
// `value` under `mask` would leave it as it is (setCmosBits' rule).
uint32_t cmosField(const CmosBuffers &buf, uint32_t offset, uint32_t mask)
{
    uint32_t f = buf.image[offset];
    if (mask > 0xFF)
        f |= (uint32_t)buf.image[offset + 1] << 8;
    return f;
}

bool writeKeeps(uint32_t field, uint32_t value, uint32_t mask, uint32_t width)
{
    uint32_t keep = width == 2 ? 0xFFFFu : 0xFFu;
    return (((field & ~mask) | value) & keep) == field;
}

bool decimalDigits(uint32_t v, std::string &out)
{
    if ((v >> 4) > 9 || (v & 0x0F) > 9)
        return false;
    out = { (char)('0' + (v >> 4)), (char)('0' + (v & 0x0F)) };
    return true;
}

std::string hexText(uint32_t v, bool wide)
{
    char t[16];
    snprintf(t, sizeof t, wide ? "0x%04lx" : "0x%02lx", (unsigned long)v);
    return t;
}

} // namespace

std::string QueryReading::setting() const
{
    std::string s;
    for (const std::string &w : words)
        s += (s.empty() ? "" : " ") + w;
    return s;
}

std::string QueryReading::rawText() const { return hexText(raw, wide); }

static std::string entriesText(const uint8_t *e)
{
    std::string s;
    for (int i = 0; i < 8; i++) {
        char t[4];
        snprintf(t, sizeof t, "%02x", e[i]);
        s += (i ? " " : "") + std::string(t);
    }
    return s;
}

static QueryReading readOne(const QuerySelection &s, const CmosBuffers &buf)
{
    QueryReading r;
    const uint8_t *b = buf.image;
    uint32_t o = s.offset;
    r.readable = true;
    switch (s.kind) {
    case QK_PLAIN: {
        uint32_t field = cmosField(buf, o, s.mask), width = widthOf(s.mask);
        r.raw = field & s.mask & (width == 2 ? 0xFFFFu : 0xFFu);
        r.wide = width == 2;
        for (const QueryWord &w : s.words) {
            if (writeKeeps(field, w.value, s.mask, width)) {
                r.words = { w.text };
                break;
            }
        }
        break;
    }
    case QK_EEPROM: {
        if (!buf.eeprom || o >= buf.eepromSize) {
            r.readable = false;
            break;
        }
        uint32_t e = buf.eeprom[o], width = widthOf(s.mask);
        r.raw = e & s.mask & 0xFF;
        for (const QueryWord &w : s.words) {
            if (writeKeeps(e, w.value, s.mask, 1) &&
                (s.companion == 0 || writeKeeps(cmosField(buf, s.companion, s.mask), w.value, s.mask, width))) {
                r.words = { w.text };
                break;
            }
        }
        break;
    }
    case QK_BOOT:
        memcpy(r.entries, buf.bootSeq + o, 8);
        r.raw = r.entries[0];
        for (int i = 0; i < 8; i++) {
            const QueryWord *found = NULL;
            for (const QueryWord &w : s.words) {
                if (w.value == r.entries[i]) {
                    found = &w;
                    break;
                }
            }
            // The replay writes entries 0..n-1 only: it stops here.
            if (!found)
                break;
            r.words.push_back(found->text);
        }
        break;
    case QK_MINUTE:
    case QK_HOUR:
    case QK_DAY: {
        if (s.kind == QK_MINUTE)
            r.raw = ((uint32_t)b[o] >> 5) | (((uint32_t)b[o + 1] & 0x0F) << 3);
        else if (s.kind == QK_HOUR)
            r.raw = ((uint32_t)b[o] >> 4) | (((uint32_t)b[o + 1] & 0x03) << 4);
        else
            r.raw = b[o];
        std::string digits;
        if (decimalDigits(r.raw, digits))
            r.words = { digits };
        break;
    }
    }
    r.matched = !r.words.empty();
    return r;
}

std::vector<QueryReading> readSelections(const QueryDefinition &qd, const CmosBuffers &buf)
{
    std::vector<QueryReading> out;
    out.reserve(qd.selections.size());
    for (const QuerySelection &s : qd.selections)
        out.push_back(readOne(s, buf));
    return out;
}

// ---------------------------------------------------------------- listing

// The first diskette word whose write keeps both selections' bits, or NULL.
static const char *disketteWord(const QueryDefinition &qd, const CmosBuffers &buf)
{
    if (qd.diskette.fdd < 0 || qd.diskette.equipment < 0)
        return NULL;
    const QuerySelection &f = qd.selections[(size_t)qd.diskette.fdd];
    const QuerySelection &e = qd.selections[(size_t)qd.diskette.equipment];
    uint32_t ff = cmosField(buf, f.offset, f.mask), ef = cmosField(buf, e.offset, e.mask);
    for (const QueryWord &w : f.words) {
        if (!writeKeeps(ff, w.value, f.mask, widthOf(f.mask)))
            continue;
        for (const QueryWord &x : e.words) {
            // The equipment value of the same word, found as findInBlock finds it.
            if (sameText(x.text, w.text)) {
                if (writeKeeps(ef, x.value, e.mask, widthOf(e.mask)))
                    return w.text;
                break;
            }
        }
    }
    return NULL;
}

Listing makeListing(const QueryDefinition &qd, const std::vector<QueryReading> &now, const CmosBuffers &buf)
{
    Listing l;
    const char *dsk = disketteWord(qd, buf);
    long firstDiskette = -1;
    if (dsk)
        firstDiskette = qd.diskette.fdd < qd.diskette.equipment ? qd.diskette.fdd : qd.diskette.equipment;
    for (size_t k = 0; k < qd.selections.size(); k++) {
        const QuerySelection &s = qd.selections[k];
        const QueryReading &r = now[k];
        if (dsk && ((long)k == qd.diskette.fdd || (long)k == qd.diskette.equipment)) {
            if ((long)k == firstDiskette) {
                l.lines.push_back(std::string("/dsk ") + dsk);
                l.tokens += 2;
            }
            continue;
        }
        if (!r.readable) {
            if (s.kind == QK_EEPROM && buf.eeprom) {
                char t[160];
                snprintf(t, sizeof t, "%s: not read: EEPROM offset 0x%lx lies outside the %lu-byte EEPROM block",
                         s.name, (unsigned long)s.offset, (unsigned long)buf.eepromSize);
                l.unmatched.push_back(t);
            }
            continue;
        }
        if (!r.matched) {
            std::string line = std::string(s.name) + ": no setting matches " + r.rawText();
            if (s.kind == QK_EEPROM && s.companion != 0)
                line += " (CMOS companion " + hexText(cmosField(buf, s.companion, s.mask) & s.mask, s.mask > 0xFF) + ")";
            l.unmatched.push_back(line);
            continue;
        }
        l.lines.push_back("/" + std::string(s.name) + " " + r.setting());
        l.tokens += 1 + (int)r.words.size();
    }
    return l;
}

// ---------------------------------------------------------------- drift

namespace {

// Bits some selection of the definition stands for, per byte of each block.
struct Coverage {
    uint8_t image[256] = {};
    uint8_t boot[32] = {};
    std::vector<uint8_t> eeprom;
};

Coverage coverageOf(const QueryDefinition &qd, size_t eepromSize)
{
    Coverage c;
    c.eeprom.assign(eepromSize, 0);
    for (const QuerySelection &s : qd.selections) {
        uint32_t o = s.offset;
        switch (s.kind) {
        case QK_PLAIN:
            c.image[o] |= (uint8_t)s.mask;
            if (s.mask > 0xFF)
                c.image[o + 1] |= (uint8_t)(s.mask >> 8);
            break;
        case QK_EEPROM:
            if (o < eepromSize)
                c.eeprom[o] |= (uint8_t)s.mask;
            if (s.companion != 0) {
                c.image[s.companion] |= (uint8_t)s.mask;
                if (s.mask > 0xFF)
                    c.image[s.companion + 1] |= (uint8_t)(s.mask >> 8);
            }
            break;
        case QK_BOOT:
            memset(c.boot + o, 0xFF, 8);
            break;
        case QK_MINUTE:
            c.image[o] |= 0xE0;
            c.image[o + 1] |= 0x0F;
            break;
        case QK_HOUR:
            c.image[o] |= 0xF0;
            c.image[o + 1] |= 0x03;
            break;
        case QK_DAY:
            c.image[o] = 0xFF;
            break;
        }
    }
    return c;
}

void looseBits(std::vector<Drift> &out, const char *block, const uint8_t *now, const uint8_t *wanted,
               const uint8_t *covered, size_t size, const bool *secret)
{
    for (size_t i = 0; i < size; i++) {
        if (((now[i] ^ wanted[i]) & ~covered[i]) == 0)
            continue;
        char name[32];
        snprintf(name, sizeof name, "%s 0x%02lx", block, (unsigned long)i);
        if (secret && secret[i]) {
            out.push_back({ name, "(password byte)", "(changed)" });
            continue;
        }
        out.push_back({ name, hexText(now[i], false), hexText(wanted[i], false) });
    }
}

bool differs(const QuerySelection &s, const QueryReading &a, const QueryReading &b, const CmosBuffers &x,
             const CmosBuffers &y)
{
    if (a.readable != b.readable)
        return true;
    if (!a.readable)
        return false;
    if (s.kind == QK_BOOT)
        return memcmp(a.entries, b.entries, 8) != 0;
    if (a.raw != b.raw)
        return true;
    return s.kind == QK_EEPROM && s.companion != 0 &&
           (cmosField(x, s.companion, s.mask) & s.mask) != (cmosField(y, s.companion, s.mask) & s.mask);
}

std::string shown(const QuerySelection &s, const QueryReading &r)
{
    if (!r.readable)
        return "(not read)";
    if (r.matched)
        return r.setting();
    return s.kind == QK_BOOT ? entriesText(r.entries) : r.rawText();
}

} // namespace

std::vector<Drift> compareStates(const QueryDefinition &qd, const CmosBuffers &now, const CmosBuffers &wanted)
{
    std::vector<QueryReading> a = readSelections(qd, now), b = readSelections(qd, wanted);
    std::vector<Drift> out;
    for (size_t k = 0; k < qd.selections.size(); k++) {
        const QuerySelection &s = qd.selections[k];
        if (!differs(s, a[k], b[k], now, wanted))
            continue;
        Drift d = { s.name, shown(s, a[k]), shown(s, b[k]) };
        // Same words, other entries after them: show the entries.
        if (d.current == d.wanted && s.kind == QK_BOOT) {
            d.current = entriesText(a[k].entries);
            d.wanted = entriesText(b[k].entries);
        }
        out.push_back(d);
    }
    size_t eepromSize = now.eeprom && wanted.eeprom ? now.eepromSize : 0;
    Coverage c = coverageOf(qd, eepromSize);
    looseBits(out, "CMOS", now.image, wanted.image, c.image, 256, qd.passwordByte);
    looseBits(out, "boot-sequence byte", now.bootSeq, wanted.bootSeq, c.boot, 32, NULL);
    if (eepromSize)
        looseBits(out, "EEPROM", now.eeprom, wanted.eeprom, c.eeprom.data(), eepromSize, NULL);
    return out;
}

std::vector<const char *> withoutPasswordCommands(const ItemList &items, int count, const char *const *tokens,
                                                  int &passedOver)
{
    std::vector<const char *> out;
    passedOver = 0;
    int pos = 0;
    while (pos < count) {
        const char *t = tokens[pos];
        const char *name = t[0] ? t + 1 : t;
        int step = 2;
        if (t[0] == '/' && isPasswordCommand(name) && items.evaluationMatch(name) >= 0) {
            // Not compared: the administrator one would need the BIOS's hash.
            passedOver++;
            pos += 2;
            continue;
        }
        if (t[0] == '/' && !sameText(name, "file") && !sameText(name, "pap") && isOneOf(name, kBootNames)) {
            step = 1;
            if (pos + 1 < count && tokens[pos + 1][0] != '/') {
                step = 2;
                for (int d = 1; d < 8 && pos + 1 + d < count && tokens[pos + 1 + d][0] != '/'; d++)
                    step++;
            }
        }
        for (int k = pos; k < pos + step && k < count; k++)
            out.push_back(tokens[k]);
        pos += step;
    }
    return out;
}
