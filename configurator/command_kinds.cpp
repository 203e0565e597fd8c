// The command kinds, each with its write (the evaluation), its reading
// back (tarvex-query) and the bits it stands for. A reading gives the first
// word whose write would leave the bits as they are, which is what makes a
// listing replay exactly.
#include "command_kinds.h"

#include <string.h>

#include <algorithm>

#include "biosservice.h"
#include "evaluate.h"
#include "query.h"

// ---------------------------------------------------------------- shared

uint32_t fieldWidth(uint32_t mask) { return mask > 0xFF ? 2 : 1; }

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

namespace {

bool cmosRoom(const CmosBuffers &buf, uint32_t offset, uint32_t width)
{
    return offset < buf.imageSize && width <= buf.imageSize - offset;
}

[[noreturn]] void refuseCmosRoom(const char *token, uint32_t offset, uint32_t width)
{
    tvPrintf("The selection %s writes %lu byte(s) at offset 0x%lx, outside the 256-byte CMOS image.\n", token,
             (unsigned long)width, (unsigned long)offset);
    tarvexExit(1);
}

void requireCmosRoom(const CmosBuffers &buf, const char *token, uint32_t offset, uint32_t width)
{
    if (!cmosRoom(buf, offset, width))
        refuseCmosRoom(token, offset, width);
}

[[noreturn]] void refuseNotWritable(const WritePass &p, int pos)
{
    tvPrintf("%s\n", shownToken(p.tokens, pos).c_str());
    postMessageAndExit(p.def, MSG_NOT_WRITABLE);
}

const char *settingToken(const char *const *tokens, int count, int position)
{
    if (position + 1 >= count) {
        tvPrintf("The selection %s has no setting after it.\n", shownToken(tokens, position).c_str());
        tarvexExit(1);
    }
    return tokens[position + 1];
}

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

bool isLocation(const ItemList &items, long item, const char *where)
{
    return item >= 0 && strlen(items.value((size_t)item)) <= kLocationTextMax &&
           sameText(items.value((size_t)item), where);
}

// The items of one block the kinds read, found in one walk: the last of
// each keyword (findInBlock's), and the words a control file can carry as
// one token, in file order, each once with the value of its last item (the
// one the evaluation takes).
struct BlockItems {
    long location = -1, mask = -1, byte = -1, cbyte = -1, modValue = -1;
    QueryWords words;
};

// Beyond this many candidates a word's last item is looked up in the index
// rather than among the candidates.
constexpr size_t kWordsComparedDirectly = 16;


// The words go to the end of `store`, which has room for them: it holds
// one word at most per item of the definition, and each block is scanned
// once.
BlockItems scanBlock(const ItemList &items, size_t head, std::vector<QueryWord> &store)
{
    BlockItems b;
    size_t end = items.blockEnd(head);
    size_t candidates[kWordsComparedDirectly];
    size_t found = 0;
    for (size_t i = head + 1; i < end; i++) {
        switch (items.key(i)) {
        case KEY_LOCATION: b.location = (long)i; break;
        case KEY_MASK: b.mask = (long)i; break;
        case KEY_BYTE: b.byte = (long)i; break;
        case KEY_CBYTE: b.cbyte = (long)i; break;
        case KEY_MODVALUE: b.modValue = (long)i; break;
        case KEY_OTHER:
            if (oneToken(items.text(i))) {
                if (found < kWordsComparedDirectly)
                    candidates[found] = i;
                found++;
            }
            break;
        default: break;
        }
    }
    size_t first = store.size();
    if (found > kWordsComparedDirectly) {
        // Every occurrence, each with its word's last value.
        for (size_t i = head + 1; i < end; i++) {
            const char *t = items.text(i);
            uint32_t value;
            if (items.key(i) == KEY_OTHER && oneToken(t) && usableNumber(items, items.findInBlock(head, t), value))
                store.push_back({ t, value });
        }
    } else {
        // Each pair compared once: a later repeat is marked, and the first
        // takes the value of its last.
        bool repeat[kWordsComparedDirectly] = {};
        for (size_t k = 0; k < found; k++) {
            if (repeat[k])
                continue;
            const char *t = items.text(candidates[k]);
            char first = (char)(t[0] | 0x20);
            long last = (long)candidates[k];
            for (size_t j = k + 1; j < found; j++) {
                const char *u = items.text(candidates[j]);
                // Equal texts agree in their first byte with 0x20 set.
                if ((char)(u[0] | 0x20) == first && sameText(u, t)) {
                    repeat[j] = true;
                    last = (long)candidates[j];
                }
            }
            uint32_t value;
            if (usableNumber(items, last, value))
                store.push_back({ t, value });
        }
    }
    b.words = QueryWords(store.data() + first, store.size() - first);
    return b;
}

bool onPasswordBytes(const QueryDefinition &qd, uint32_t offset, uint32_t width)
{
    for (uint32_t i = 0; i < width; i++)
        if (offset + i < 256 && qd.passwordByte[offset + i])
            return true;
    return false;
}

bool refuse(std::string &why, const char *text)
{
    why = text;
    return false;
}

int settingAndCommand(int, const char *const *, int) { return 2; }

// ---------------------------------------------------------------- selections

// Plain, 16-bit and EEPROM fields: the definition's location and mask
// decide, at the write as at the reading.
void writeSelection(const CommandKindRow &, const WritePass &p, long sel, int pos)
{
    AttributeValue a = findAttribute(p.def, (size_t)sel, p.tokens, p.count, pos);
    const char *token = p.tokens[pos];
    uint32_t width = fieldWidth(a.mask);
    CmosBuffers &buf = p.buf;
    if (sameText(a.location, "cmos")) {
        requireCmosRoom(buf, token, a.offset, width);
        setCmosBits(buf, a.value, a.mask, a.offset);
    } else if (sameText(a.location, "eeprom")) {
        if (!buf.eeprom) {
            tvPrintf("The selection %s lies in the EEPROM block, but the %s has no extended section.\n",
                     token, p.dataFileName);
            tarvexExit(1);
        }
        if (a.offset >= buf.eepromSize) {
            tvPrintf("The selection %s names EEPROM offset 0x%lx, outside the %lu-byte EEPROM block.\n", token,
                     (unsigned long)a.offset, (unsigned long)buf.eepromSize);
            tarvexExit(1);
        }
        if (a.companion != 0)
            requireCmosRoom(buf, token, a.companion, width);
        setEepromBits(buf, a.value, a.mask, a.offset);
        if (a.companion != 0)
            setCmosBits(buf, a.value, a.mask, a.companion);
    } else {
        refuseNotWritable(p, pos);
    }
}

bool describeSelection(const CommandKindRow &, const ItemList &items, size_t head, QueryDefinition &qd,
                       QuerySelection &s, std::string &why)
{
    BlockItems b = scanBlock(items, head, qd.wordStore);
    long loc = b.location, mask = b.mask, byte = b.byte;
    s.words = b.words;
    // An empty block only lets a command name through.
    if (loc < 0 && mask < 0 && byte < 0 && s.words.empty())
        return false;
    bool eeprom = isLocation(items, loc, "eeprom");
    if (!eeprom && !isLocation(items, loc, "cmos"))
        return refuse(why, "its location is neither cmos nor eeprom");
    if (!usableNumber(items, mask, s.mask) || !usableNumber(items, byte, s.offset))
        return refuse(why, "it lacks its mask or byte");
    // No bits to read: every word would match, and the JSON's mask is 1 or more.
    if (s.mask == 0)
        return refuse(why, "its mask selects no bits");
    if (s.words.empty())
        return refuse(why, "it has no setting words");
    uint32_t width = fieldWidth(s.mask);
    if (eeprom) {
        if (usableNumber(items, b.cbyte, s.companion) && s.companion != 0 &&
            s.companion > 256 - width)
            return refuse(why, "its companion lies outside the 256-byte CMOS image");
    } else if (s.offset > 256 - width) {
        return refuse(why, "it lies outside the 256-byte CMOS image");
    }
    if ((!eeprom && onPasswordBytes(qd, s.offset, width)) ||
        (s.companion != 0 && onPasswordBytes(qd, s.companion, width)))
        return refuse(why, "it lies on the password bytes");
    s.row = &commandKind(eeprom ? CK_EEPROM : width == 2 ? CK_WIDE : CK_PLAIN);
    return true;
}

void readCmosField(const QuerySelection &s, const CmosBuffers &buf, QueryReading &r)
{
    uint32_t field = cmosField(buf, s.offset, s.mask), width = fieldWidth(s.mask);
    r.raw = field & s.mask & (width == 2 ? 0xFFFFu : 0xFFu);
    r.wide = width == 2;
    for (const QueryWord &w : s.words) {
        if (writeKeeps(field, w.value, s.mask, width)) {
            r.words.add(w.text);
            return;
        }
    }
}

void coverCmosField(uint32_t offset, uint32_t mask, Coverage &c)
{
    c.image[offset] |= (uint8_t)mask;
    if (mask > 0xFF)
        c.image[offset + 1] |= (uint8_t)(mask >> 8);
}

void coverCmosField(const QuerySelection &s, Coverage &c) { coverCmosField(s.offset, s.mask, c); }

void readEepromField(const QuerySelection &s, const CmosBuffers &buf, QueryReading &r)
{
    if (!buf.eeprom || s.offset >= buf.eepromSize) {
        r.readable = false;
        return;
    }
    uint32_t e = buf.eeprom[s.offset], width = fieldWidth(s.mask);
    r.raw = e & s.mask & 0xFF;
    for (const QueryWord &w : s.words) {
        if (writeKeeps(e, w.value, s.mask, 1) &&
            (s.companion == 0 || writeKeeps(cmosField(buf, s.companion, s.mask), w.value, s.mask, width))) {
            r.words.add(w.text);
            return;
        }
    }
}

void coverEepromField(const QuerySelection &s, Coverage &c)
{
    if (s.offset < c.eeprom.size())
        c.eeprom[s.offset] |= (uint8_t)s.mask;
    if (s.companion != 0)
        coverCmosField(s.companion, s.mask, c);
}

// ---------------------------------------------------------------- diskette

// Both places from one word, written only where both lie in CMOS.
void writeDiskette(const CommandKindRow &row, const WritePass &p, long, int pos)
{
    for (const char *place : row.places) {
        long sel = p.def.items.evaluationMatch(place);
        if (sel < 0)
            refuseUnknownSelection(p, pos);
        AttributeValue a = findAttribute(p.def, (size_t)sel, p.tokens, p.count, pos);
        if (!sameText(a.location, "cmos"))
            refuseNotWritable(p, pos);
        requireCmosRoom(p.buf, p.tokens[pos], a.offset, fieldWidth(a.mask));
        setCmosBits(p.buf, a.value, a.mask, a.offset);
    }
}

// ---------------------------------------------------------------- passwords

void writePassword(const CommandKindRow &row, const WritePass &p, long, int pos)
{
    SelectionPlace place = findSelection(p.def, row.places[0]);
    uint8_t codes[BIOS_ADMIN_PASSWORD_MAX_CODES] = {};
    newPasswordCodes(p.tokens, p.count, pos, row.admin, codes);
    // The stored bytes are password material only where they lie in CMOS.
    if (!sameText(place.location, "cmos")) {
        memset(codes, 0, sizeof codes);
        refuseNotWritable(p, pos);
    }
    requireCmosRoom(p.buf, p.tokens[pos], place.offset, 7);
    if (!row.admin) {
        memcpy(p.buf.image + place.offset, codes, 7);
        memset(codes, 0, sizeof codes);
        return;
    }
    uint8_t record[13] = {};
    memcpy(record, codes, sizeof codes);
    memset(codes, 0, sizeof codes);
    uint32_t status = HashPAP(record);
    if (status != 0) {
        memset(record, 0, sizeof record);
        tvPrintf("The BIOS could not hash the new administrator password (0x%8.8lx); it is not stored.\n",
                 (unsigned long)status);
        tarvexExit(1);
    }
    flipNibbles(record, (int)sizeof record);
    memcpy(p.buf.image + place.offset, record, 7);
    memset(record, 0, sizeof record);
}

// ---------------------------------------------------------------- boot sequences

// The command and the devices after it: up to eight, up to the next token
// that starts with '/'.
int bootSequenceTokens(int count, const char *const *tokens, int pos)
{
    int taken = 1;
    while (taken <= 8 && pos + taken < count && tokens[pos + taken][0] != '/')
        taken++;
    return taken;
}

// Entries after the last device given keep what they hold.
void writeBootSequence(const CommandKindRow &, const WritePass &p, long selection, int pos)
{
    const ItemList &items = p.def.items;
    size_t sel = (size_t)selection;
    const char *const *tokens = p.tokens;
    int count = p.count;
    int devices = bootSequenceTokens(count, tokens, pos) - 1;
    if (devices == 0) {
        showOptions(items, tokens, count, pos);
        postMessageAndExit(p.def, MSG_SETTING_UNKNOWN);
    }
    long first = items.findInBlock(sel, tokens[pos + 1]);
    long byte = items.findInBlock(sel, "byte");
    long mod = items.findInBlock(sel, "ModValue");
    long loc = items.findInBlock(sel, "location");
    const char *name = items.value(sel);
    if (!present(items, mod) || !present(items, first) || !present(items, byte) || !present(items, loc)) {
        showOptions(items, tokens, count, pos);
        postMessageAndExit(p.def, MSG_BOOT_FIRST_DEVICE);
    }
    uint32_t offset = readNumber(numberTextOf(items, byte, name));
    numberTextOf(items, mod, name);
    if (offset >= p.buf.bootSeqSize || 8 > p.buf.bootSeqSize - offset) {
        tvPrintf("The selection %s names boot-sequence offset %s, outside the 32-byte boot-sequence block.\n",
                 name, items.value((size_t)byte));
        tarvexExit(1);
    }
    uint8_t seq[8];
    memcpy(seq, p.buf.bootSeq + offset, 8);
    seq[0] = (uint8_t)readNumber(numberTextOf(items, first, name));
    static const Message positionMessage[8] = {
        MSG_BOOT_FIRST_DEVICE, MSG_BOOT_SECOND_DEVICE, MSG_BOOT_THIRD_DEVICE,   MSG_BOOT_FOURTH_DEVICE,
        MSG_BOOT_FIFTH_DEVICE, MSG_BOOT_SIXTH_DEVICE,  MSG_BOOT_SEVENTH_DEVICE, MSG_BOOT_EIGHTH_DEVICE,
    };
    for (int d = 1; d < devices; d++) {
        long dev = items.findInBlock(sel, tokens[pos + 1 + d]);
        if (dev < 0) {
            showOptions(items, tokens, count, pos);
            postMessageAndExit(p.def, positionMessage[d]);
        }
        seq[d] = (uint8_t)readNumber(numberTextOf(items, dev, name));
    }
    memcpy(p.buf.bootSeq + offset, seq, 8);
}

bool describeBootSequence(const CommandKindRow &row, const ItemList &items, size_t head, QueryDefinition &qd,
                          QuerySelection &s, std::string &why)
{
    BlockItems b = scanBlock(items, head, qd.wordStore);
    if (!present(items, b.modValue) || !present(items, b.location) || !usableNumber(items, b.byte, s.offset))
        return refuse(why, "it lacks its byte, ModValue or location");
    if (s.offset > 32 - 8)
        return refuse(why, "it lies outside the 32-byte boot-sequence block");
    s.words = b.words;
    for (QueryWord &w : s.words)
        w.value &= 0xFF;
    s.row = &row;
    return true;
}

void readBootSequence(const QuerySelection &s, const CmosBuffers &buf, QueryReading &r)
{
    memcpy(r.entries, buf.bootSeq + s.offset, 8);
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
        r.words.add(found->text);
    }
}

void coverBootSequence(const QuerySelection &s, Coverage &c) { memset(c.boot + s.offset, 0xFF, 8); }

// ---------------------------------------------------------------- alarms

// One or two decimal digits, packed as the BIOS keeps them.
void writeAlarm(const CommandKindRow &row, const WritePass &p, long, int pos)
{
    SelectionPlace place = findSelection(p.def, p.tokens[pos] + 1);
    const char *digits = settingToken(p.tokens, p.count, pos);
    uint8_t v = (uint8_t)(digits[0] & 0x0F);
    if (digits[1])
        v = (uint8_t)(((digits[0] & 0x0F) << 4) | (digits[1] & 0x0F));
    if (!sameText(place.location, "cmos"))
        refuseNotWritable(p, pos);
    const AlarmLayout &a = row.alarm;
    uint32_t o = place.offset;
    requireCmosRoom(p.buf, p.tokens[pos], o, a.width);
    uint8_t *b = p.buf.image;
    b[o] = (uint8_t)((b[o] & ((1u << a.shift) - 1)) | ((v << a.shift) & 0xFF));
    if (a.width == 2)
        b[o + 1] = (uint8_t)((b[o + 1] & ~a.highMask) | (v >> (8 - a.shift)));
}

bool describeAlarm(const CommandKindRow &row, const ItemList &items, size_t head, QueryDefinition &qd,
                   QuerySelection &s, std::string &why)
{
    MergedPlace p = mergedPlace(items, items.value(head));
    // The alarm reads no mask, but the evaluation refuses one it cannot read.
    uint32_t mask = 0;
    if (!usableNumber(items, p.mask, mask) || !usableNumber(items, p.byte, s.offset) || !present(items, p.location))
        return refuse(why, "it lacks its location, mask or byte");
    if (!isLocation(items, p.location, "cmos"))
        return refuse(why, "its location is not cmos");
    if (s.offset > 256u - row.alarm.width)
        return refuse(why, "it lies outside the 256-byte CMOS image");
    if (onPasswordBytes(qd, s.offset, row.alarm.width))
        return refuse(why, "it lies on the password bytes");
    s.row = &row;
    return true;
}

bool decimalDigits(uint32_t v, std::string &out)
{
    if ((v >> 4) > 9 || (v & 0x0F) > 9)
        return false;
    out = { (char)('0' + (v >> 4)), (char)('0' + (v & 0x0F)) };
    return true;
}

void readAlarm(const QuerySelection &s, const CmosBuffers &buf, QueryReading &r)
{
    const AlarmLayout &a = s.row->alarm;
    const uint8_t *b = buf.image + s.offset;
    r.raw = (uint32_t)b[0] >> a.shift;
    if (a.width == 2)
        r.raw |= ((uint32_t)b[1] & a.highMask) << (8 - a.shift);
    std::string digits;
    if (decimalDigits(r.raw, digits))
        r.words.addOwn(digits.data(), digits.size());
}

void coverAlarm(const QuerySelection &s, Coverage &c)
{
    const AlarmLayout &a = s.row->alarm;
    c.image[s.offset] |= (uint8_t)(0xFFu << a.shift);
    if (a.width == 2)
        c.image[s.offset + 1] |= a.highMask;
}

} // namespace

// A text a control file can carry as one token: no break, and no Ctrl-Z,
// which the control-file reader refuses before a file's end.
bool oneToken(const char *t)
{
    if (!t[0] || t[0] == '/')
        return false;
    for (; *t; t++)
        if (*t <= ',' && (*t == ' ' || *t == ',' || *t == '\r' || *t == '\n' || *t == 0x1A))
            return false;
    return true;
}

// ---------------------------------------------------------------- the table

#define SELECTION_STEPS settingAndCommand, writeSelection, describeSelection

const CommandKindRow kCommandKinds[] = {
    // Plain, 16-bit and EEPROM rows share their write: the definition, not
    // the command, picks among them.
    { CK_PLAIN, {}, {}, false, false, false, {}, SELECTION_STEPS, readCmosField, coverCmosField },
    { CK_WIDE, {}, {}, false, false, false, {}, SELECTION_STEPS, readCmosField, coverCmosField },
    { CK_EEPROM, {}, {}, false, false, false, {}, SELECTION_STEPS, readEepromField, coverEepromField },
    // Read back as a pair of plain selections: see the listing.
    { CK_DISKETTE, { "dsk", "diskette" }, { "cmosfddtype", "cmosEquipment" }, false, true, false, {},
      settingAndCommand, writeDiskette, NULL, NULL, NULL },
    { CK_BOOT, { "PrimaryBootSequence", "AutomaticBootSequence", "ErrorBootSequence", "MfgBootSequence" }, {}, false,
      false, false, {}, bootSequenceTokens, writeBootSequence, describeBootSequence, readBootSequence,
      coverBootSequence },
    { CK_ALARM, { "alarmtimeminute" }, {}, false, false, false, { 5, 0x0F, 2 }, settingAndCommand, writeAlarm,
      describeAlarm, readAlarm, coverAlarm },
    { CK_ALARM, { "alarmtimehour" }, {}, false, false, false, { 4, 0x03, 2 }, settingAndCommand, writeAlarm,
      describeAlarm, readAlarm, coverAlarm },
    { CK_ALARM, { "alarmdayofmonth" }, {}, false, false, false, { 0, 0x00, 1 }, settingAndCommand, writeAlarm,
      describeAlarm, readAlarm, coverAlarm },
    // Never read back: the administrator's is stored as the BIOS's hash.
    { CK_PASSWORD, { "changeuserpassword", "newpop" }, { "cmosUserPassword" }, true, false, false, {},
      settingAndCommand, writePassword, NULL, NULL, NULL },
    { CK_PASSWORD, { "changeadminpassword", "newpap" }, { "cmosSuperPassword" }, true, false, true, {},
      settingAndCommand, writePassword, NULL, NULL, NULL },
    // The run's own pairs, taken with their value before anything else.
    { CK_PASSED, { "file" }, {}, false, true, false, {}, settingAndCommand, NULL, NULL, NULL, NULL },
    { CK_PASSED, { "pap" }, {}, true, true, false, {}, settingAndCommand, NULL, NULL, NULL, NULL },
    // The message block: evaluated as any selection (and refused), never a
    // setting to list.
    { CK_PASSED, { "errormessage" }, {}, false, false, false, {}, settingAndCommand, writeSelection, NULL, NULL,
      NULL },
};
const size_t kCommandKindCount = sizeof kCommandKinds / sizeof kCommandKinds[0];

static char folded(char c) { return biosLowerAscii(c); }

const std::vector<const char *> &passwordNames()
{
    static const std::vector<const char *> names = [] {
        std::vector<const char *> n;
        for (const CommandKindRow &row : kCommandKinds) {
            for (const char *name : row.names)
                if (name && row.secret)
                    n.push_back(name);
            if (row.kind == CK_PASSWORD)
                for (const char *place : row.places)
                    if (place)
                        n.push_back(place);
        }
        return n;
    }();
    return names;
}

namespace {

// The table's names by length: every token of a run is looked up, and
// nearly all of them are selections, whose first two letters turn every
// name away at once, or else their length and first letter before a whole
// compare.
constexpr size_t kShortNames = 24;  // longer ones share the last group
constexpr size_t kGroups = kShortNames + 2;

size_t nameGroup(size_t length) { return length <= kShortNames ? length : kShortNames + 1; }

// One of 64 bits for the first two characters of a text of one or more.
// Setting 0x20 gives both cases of a letter one value, which is all a
// filter needs; that other characters may share it costs only a compare.
uint64_t startBit(const char *s)
{
    return 1ull << ((unsigned)((uint8_t)(s[0] | 0x20) * 7 + (uint8_t)(s[1] | 0x20)) & 63);
}

struct NamedRow {
    const char *name;
    const CommandKindRow *row;
};

struct NamesByLength {
    // Per group, where its names begin in `named`; the next group's is
    // where they end.
    uint8_t first[kGroups + 1] = {};
    NamedRow named[kCommandKindCount * 4] = {};
    uint64_t starts = 0;  // startBit of every name
};

const NamesByLength &namesByLength()
{
    static const NamesByLength table = [] {
        NamesByLength t;
        // Each name measured once, then laid out group by group, in the
        // table's order within a group.
        NamedRow all[kCommandKindCount * 4];
        size_t groupOf[kCommandKindCount * 4], perGroup[kGroups] = {}, count = 0;
        for (const CommandKindRow &row : kCommandKinds)
            for (const char *n : row.names) {
                if (!n)
                    continue;
                all[count] = { n, &row };
                groupOf[count] = nameGroup(strlen(n));
                perGroup[groupOf[count]]++;
                t.starts |= startBit(n);
                count++;
            }
        size_t at[kGroups], used = 0;
        for (size_t group = 0; group < kGroups; group++) {
            t.first[group] = (uint8_t)used;
            at[group] = used;
            used += perGroup[group];
        }
        t.first[kGroups] = (uint8_t)used;
        for (size_t k = 0; k < count; k++)
            t.named[at[groupOf[k]]++] = all[k];
        return t;
    }();
    return table;
}

} // namespace

const CommandKindRow *commandKindNamed(const char *name)
{
    const NamesByLength &t = namesByLength();
    // No name is empty.
    if (!name[0] || !(t.starts & startBit(name)))
        return NULL;
    size_t group = nameGroup(strlen(name));
    char first = folded(name[0]);
    for (size_t k = t.first[group]; k < t.first[group + 1]; k++) {
        const char *n = t.named[k].name;
        if (folded(n[0]) == first && sameText(name, n))
            return t.named[k].row;
    }
    return NULL;
}

// Looked up through the definition's index, name by name of the table,
// rather than every selection compared with every name.
SelectionKinds::SelectionKinds(const ItemList &items) : plain_(&commandKind(CK_PLAIN))
{
    for (const CommandKindRow &row : kCommandKinds)
        for (const char *n : row.names)
            if (n)
                named_.push_back({ items.evaluationMatch(n), &row });
    for (const CommandKindRow &row : kCommandKinds)
        if (row.kind == CK_PASSWORD)
            named_.push_back({ items.evaluationMatch(row.places[0]), &row });
    // Asked once per selection: by head, the table's order kept among
    // rows of one head, so that the first row still wins.
    std::stable_sort(named_.begin(), named_.end(),
                     [](const std::pair<long, const CommandKindRow *> &a,
                        const std::pair<long, const CommandKindRow *> &b) { return a.first < b.first; });
}

const CommandKindRow &SelectionKinds::of(size_t head) const
{
    auto n = std::lower_bound(named_.begin(), named_.end(), (long)head,
                              [](const std::pair<long, const CommandKindRow *> &a, long h) { return a.first < h; });
    if (n != named_.end() && n->first == (long)head)
        return *n->second;
    return *plain_;
}

const CommandKindRow &commandKind(CommandKind kind)
{
    for (const CommandKindRow &row : kCommandKinds)
        if (row.kind == kind)
            return row;
    return kCommandKinds[0];
}

// ---------------------------------------------------------------- refusals

void refuseUnknownSelection(const WritePass &p, int pos)
{
    tvPrintf("%s%s file: %s\n", p.def.messages[MSG_NOT_DEFINED_IN], p.def.fileName,
             shownToken(p.tokens, pos).c_str());
    postMessageAndExit(p.def, MSG_CHECK_NAME);
}

int newPasswordCodes(const char *const *tokens, int count, int pos, bool admin, uint8_t *codes)
{
    const char *text = settingToken(tokens, count, pos);
    int most = admin ? BIOS_ADMIN_PASSWORD_MAX_CODES : BIOS_USER_PASSWORD_MAX_CODES;
    if ((strlen(text) + 1) / 2 > (size_t)most) {
        tvPrintf("The password of %s has more than %u scan codes.\n", tokens[pos], (unsigned)most);
        tarvexExit(1);
    }
    int n = biosParseNewPassword(text, most, codes);
    if (n == 0) {
        tvPrintf("The password of %s is refused: it must be pairs of hexadecimal digits, one pair per scan "
                 "code, none of them 00 or FF%s.\n",
                 tokens[pos], tvUnchangedNote());
        tarvexExit(1);
    }
    return n;
}
