// The command kinds, each with its write (the evaluation), its reading
// back and the bits it stands for. A reading gives the first word whose
// write would leave the bits as they are, which is what makes a listing
// replay exactly.
#include "command_kinds.h"

#include <string.h>

#include <unordered_map>

#include "biosservice.h"
#include "commands.h"
#include "evaluate.h"
#include "reading.h"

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

Refusal requireCmosRoom(const CmosBuffers &buf, const Command &c, uint32_t offset, uint32_t width)
{
    if (offset < buf.imageSize && width <= buf.imageSize - offset)
        return Refusal();
    return refuse(textOf("The selection %s writes %lu byte(s) at offset 0x%lx, outside the 256-byte CMOS image.\n",
                         c.typed.c_str(), (unsigned long)width, (unsigned long)offset));
}

Refusal refuseNotWritable(const Command &c) { return refuse(c.shown() + "\n", MSG_NOT_WRITABLE); }

Refusal requireSetting(const Command &c)
{
    if (c.setting())
        return Refusal();
    return refuse(textOf("The selection %s has no setting after it.\n", c.shown().c_str()));
}

// A number a reading can use: present and not refused.
bool usable(const ItemList &items, long item, uint32_t &out)
{
    Number n;
    if (numberOf(items, item, "", n) || !n.present)
        return false;
    out = n.value;
    return true;
}

// The setting of `c` in selection `sel`; refused with the options of the
// command's name where it is not one.
Refusal attributeOf(const Definition &def, const Command &c, long sel, AttributeValue &a)
{
    Refusal r = findAttribute(def, (size_t)sel, c.setting(), a);
    if (r.message == MSG_SETTING_UNKNOWN) {
        r.about = optionsText(def.items, c.shown());
        r.note = c.wordNote();
    }
    return r;
}

bool present(const ItemList &items, long item) { return item >= 0 && items.value((size_t)item)[0] != 0; }

// Whether `item` is the location `where`, by the lookup the evaluation uses.
bool isLocation(const ItemList &items, long item, const char *where)
{
    std::string location;
    return !locationOf(items, item, "", location) && sameText(location.c_str(), where);
}


// The words of a block, in file order, each once (at its first item) with
// the value of its last (the one the evaluation takes); a word whose value
// cannot be used is left out.
std::vector<Word> blockWords(const ItemList &items, size_t head)
{
    struct Seen {
        size_t first;  // the word's first item
        bool usable;   // as its last item's value is
        uint32_t value;
    };
    std::vector<Seen> seen;
    seen.reserve(items.blockEnd(head) - head - 1);  // a word per item at most
    for (size_t i = head + 1; i < items.blockEnd(head); i++) {
        const char *t = items.text(i);
        if (items.key(i) != KEY_OTHER || !oneToken(t))
            continue;
        Seen *s = nullptr;
        for (Seen &x : seen)
            if (sameText(items.text(x.first), t))
                s = &x;
        if (!s) {
            seen.push_back({ i, false, 0 });
            s = &seen.back();
        }
        s->usable = usable(items, (long)i, s->value);
    }
    std::vector<Word> words;
    words.reserve(seen.size());
    for (const Seen &s : seen)
        if (s.usable)
            words.push_back({ items.text(s.first), s.value });
    return words;
}

long lastOf(const ItemList &items, size_t head, ItemKey key) { return items.lastInBlock(head, key); }

bool onPasswordBytes(const bool *passwordByte, uint32_t offset, uint32_t width)
{
    for (uint32_t i = 0; i < width; i++)
        if (offset + i < 256 && passwordByte[offset + i])
            return true;
    return false;
}

bool refused(std::string &why, const char *text)
{
    why = text;
    return false;
}

int settingAndCommand(int, const char *const *, int) { return 2; }

// ---------------------------------------------------------------- selections

// Plain, 16-bit and EEPROM fields: the definition's location and mask
// decide, at the write as at the reading.
Refusal writeSelection(const CommandKindRow &, Edit &e, const Command &c, long sel)
{
    AttributeValue a;
    if (Refusal r = attributeOf(e.def, c, sel, a))
        return r;
    uint32_t width = fieldWidth(a.mask);
    CmosBuffers &buf = e.buf;
    if (sameText(a.location.c_str(), "cmos")) {
        if (Refusal r = requireCmosRoom(buf, c, a.offset, width))
            return r;
        e.setCmosBits(a.value, a.mask, a.offset);
    } else if (sameText(a.location.c_str(), "eeprom")) {
        if (!buf.eeprom)
            return refuse(textOf("The selection %s lies in the EEPROM block, but the %s has no extended section.\n",
                                 c.typed.c_str(), e.dataFileName));
        if (a.offset >= buf.eepromSize)
            return refuse(textOf("The selection %s names EEPROM offset 0x%lx, outside the %lu-byte EEPROM block.\n",
                                 c.typed.c_str(), (unsigned long)a.offset, (unsigned long)buf.eepromSize));
        if (a.companion != 0)
            if (Refusal r = requireCmosRoom(buf, c, a.companion, width))
                return r;
        e.setEepromBits(a.value, a.mask, a.offset);
        if (a.companion != 0)
            e.setCmosBits(a.value, a.mask, a.companion);
    } else {
        return refuseNotWritable(c);
    }
    return Refusal();
}

bool describeSelection(const CommandKindRow &, const ItemList &items, size_t head, const bool *passwordByte,
                       Selection &s, std::string &why)
{
    long loc = lastOf(items, head, KEY_LOCATION), mask = lastOf(items, head, KEY_MASK),
         byte = lastOf(items, head, KEY_BYTE);
    s.words = blockWords(items, head);
    // An empty block only lets a command name through.
    if (loc < 0 && mask < 0 && byte < 0 && s.words.empty())
        return false;
    bool eeprom = isLocation(items, loc, "eeprom");
    if (!eeprom && !isLocation(items, loc, "cmos"))
        return refused(why, "its location is neither cmos nor eeprom");
    if (!usable(items, mask, s.mask) || !usable(items, byte, s.offset))
        return refused(why, "it lacks its mask or byte");
    // No bits to read: every word would match, and the JSON's mask is 1 or more.
    if (s.mask == 0)
        return refused(why, "its mask selects no bits");
    if (s.words.empty())
        return refused(why, "it has no setting words");
    uint32_t width = fieldWidth(s.mask);
    long cbyte = lastOf(items, head, KEY_CBYTE);
    // A companion the evaluation cannot read would refuse the line.
    if (present(items, cbyte) && !usable(items, cbyte, s.companion))
        return refused(why, "its companion cannot be read");
    s.companion = 0;
    if (eeprom) {
        if (usable(items, cbyte, s.companion) && s.companion != 0 && s.companion > 256 - width)
            return refused(why, "its companion lies outside the 256-byte CMOS image");
    } else if (s.offset > 256 - width) {
        return refused(why, "it lies outside the 256-byte CMOS image");
    }
    if ((!eeprom && onPasswordBytes(passwordByte, s.offset, width)) ||
        (s.companion != 0 && onPasswordBytes(passwordByte, s.companion, width)))
        return refused(why, "it lies on the password bytes");
    s.row = &commandKind(eeprom ? CK_EEPROM : width == 2 ? CK_WIDE : CK_PLAIN);
    return true;
}

void readCmosField(const Selection &s, const CmosBuffers &buf, Reading &r)
{
    uint32_t field = cmosField(buf, s.offset, s.mask), width = fieldWidth(s.mask);
    r.raw = field & s.mask & (width == 2 ? 0xFFFFu : 0xFFu);
    r.wide = width == 2;
    for (const Word &w : s.words) {
        if (writeKeeps(field, w.value, s.mask, width)) {
            r.words.push_back(w.text);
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

void coverCmosField(const Selection &s, Coverage &c) { coverCmosField(s.offset, s.mask, c); }

void readEepromField(const Selection &s, const CmosBuffers &buf, Reading &r)
{
    if (!buf.eeprom || s.offset >= buf.eepromSize) {
        r.readable = false;
        return;
    }
    uint32_t e = buf.eeprom[s.offset], width = fieldWidth(s.mask);
    r.raw = e & s.mask & 0xFF;
    for (const Word &w : s.words) {
        if (writeKeeps(e, w.value, s.mask, 1) &&
            (s.companion == 0 || writeKeeps(cmosField(buf, s.companion, s.mask), w.value, s.mask, width))) {
            r.words.push_back(w.text);
            return;
        }
    }
}

void coverEepromField(const Selection &s, Coverage &c)
{
    if (s.offset < c.eeprom.size())
        c.eeprom[s.offset] |= (uint8_t)s.mask;
    if (s.companion != 0)
        coverCmosField(s.companion, s.mask, c);
}

// ---------------------------------------------------------------- diskette

// Both places from one word, written only where both lie in CMOS.
Refusal writeDiskette(const CommandKindRow &row, Edit &e, const Command &c, long)
{
    for (const char *place : row.places) {
        long sel = e.def.items.evaluationMatch(place);
        if (sel < 0)
            return refuseUnknownSelection(e.def, c);
        AttributeValue a;
        if (Refusal r = attributeOf(e.def, c, sel, a))
            return r;
        if (!sameText(a.location.c_str(), "cmos"))
            return refuseNotWritable(c);
        if (Refusal r = requireCmosRoom(e.buf, c, a.offset, fieldWidth(a.mask)))
            return r;
        e.setCmosBits(a.value, a.mask, a.offset);
    }
    return Refusal();
}

// ---------------------------------------------------------------- passwords

// Codes and hashes are cleared however the write ends.
struct Wiped {
    uint8_t bytes[BIOS_ADMIN_PASSWORD_MAX_CODES + 1] = {};
    ~Wiped() { memset(bytes, 0, sizeof bytes); }
};

Refusal writePassword(const CommandKindRow &row, Edit &e, const Command &c, long)
{
    SelectionPlace place;
    if (Refusal r = findSelection(e.def, row.places[0], place))
        return r;
    Wiped codes;
    int count = 0;
    if (Refusal r = newPasswordCodes(c, e.unchangedNote, codes.bytes, count))
        return r;
    // The stored bytes are password material only where they lie in CMOS.
    if (!sameText(place.location.c_str(), "cmos"))
        return refuseNotWritable(c);
    if (Refusal r = requireCmosRoom(e.buf, c, place.offset, 7))
        return r;
    if (e.checking)
        return Refusal();
    if (!row.admin) {
        e.setPasswordBytes(place.offset, codes.bytes, 7);
        return Refusal();
    }
    Wiped record;
    memcpy(record.bytes, codes.bytes, BIOS_ADMIN_PASSWORD_MAX_CODES);
    uint32_t status = HashPAP(record.bytes);
    if (status != 0)
        return refuse(textOf(
            "The BIOS could not hash the new administrator password (0x%8.8lx); it is not stored.\n",
            (unsigned long)status));
    flipNibbles(record.bytes, (int)sizeof record.bytes);
    e.setPasswordBytes(place.offset, record.bytes, 7);
    return Refusal();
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
Refusal writeBootSequence(const CommandKindRow &, Edit &e, const Command &c, long selection)
{
    const ItemList &items = e.def.items;
    size_t sel = (size_t)selection;
    const std::vector<std::string> &devices = c.arguments;
    if (devices.empty())
        return refuse(optionsText(items, c.shown()), MSG_SETTING_UNKNOWN, c.wordNote());
    long first = items.findInBlock(sel, devices[0].c_str());
    long byte = lastOf(items, sel, KEY_BYTE), mod = lastOf(items, sel, KEY_MODVALUE),
         loc = lastOf(items, sel, KEY_LOCATION);
    const char *name = items.value(sel);
    if (!present(items, mod) || !present(items, first) || !present(items, byte) || !present(items, loc))
        return refuse(optionsText(items, c.shown()), MSG_BOOT_FIRST_DEVICE, c.wordNote());
    Number offset, unused, value;
    Refusal r;
    if ((r = numberOf(items, byte, name, offset)) || (r = numberOf(items, mod, name, unused)))
        return r;
    if (offset.value >= e.buf.bootSeqSize || 8 > e.buf.bootSeqSize - offset.value)
        return refuse(textOf(
            "The selection %s names boot-sequence offset %s, outside the 32-byte boot-sequence block.\n", name,
            items.value((size_t)byte)));
    uint8_t seq[8];
    memcpy(seq, e.buf.bootSeq + offset.value, 8);
    if ((r = numberOf(items, first, name, value)))
        return r;
    seq[0] = (uint8_t)value.value;
    static const Message positionMessage[8] = {
        MSG_BOOT_FIRST_DEVICE, MSG_BOOT_SECOND_DEVICE, MSG_BOOT_THIRD_DEVICE,   MSG_BOOT_FOURTH_DEVICE,
        MSG_BOOT_FIFTH_DEVICE, MSG_BOOT_SIXTH_DEVICE,  MSG_BOOT_SEVENTH_DEVICE, MSG_BOOT_EIGHTH_DEVICE,
    };
    for (size_t d = 1; d < devices.size(); d++) {
        long dev = items.findInBlock(sel, devices[d].c_str());
        if (dev < 0)
            return refuse(optionsText(items, c.shown()), positionMessage[d], c.wordNote(d));
        if ((r = numberOf(items, dev, name, value)))
            return r;
        seq[d] = (uint8_t)value.value;
    }
    for (uint32_t i = 0; i < 8; i++)
        e.setByte(Block::BootSequences, offset.value + i, seq[i], 0xFF);
    return Refusal();
}

bool describeBootSequence(const CommandKindRow &row, const ItemList &items, size_t head, const bool *,
                          Selection &s, std::string &why)
{
    // The listing reads no ModValue, but the evaluation refuses one it cannot read.
    uint32_t modValue = 0;
    if (!usable(items, lastOf(items, head, KEY_MODVALUE), modValue) ||
        !present(items, lastOf(items, head, KEY_LOCATION)) || !usable(items, lastOf(items, head, KEY_BYTE), s.offset))
        return refused(why, "it lacks its byte, ModValue or location");
    if (s.offset > 32 - 8)
        return refused(why, "it lies outside the 32-byte boot-sequence block");
    s.words = blockWords(items, head);
    for (Word &w : s.words)
        w.value &= 0xFF;
    s.row = &row;
    return true;
}

void readBootSequence(const Selection &s, const CmosBuffers &buf, Reading &r)
{
    memcpy(r.entries, buf.bootSeq + s.offset, 8);
    r.raw = r.entries[0];
    for (int i = 0; i < 8; i++) {
        const Word *found = NULL;
        for (const Word &w : s.words) {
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
}

void coverBootSequence(const Selection &s, Coverage &c) { memset(c.boot + s.offset, 0xFF, 8); }

// ---------------------------------------------------------------- alarms

// One or two decimal digits within the field's range, packed as the BIOS
// keeps them; anything else would reach the neighbouring field's bits.
Refusal writeAlarm(const CommandKindRow &row, Edit &e, const Command &c, long)
{
    SelectionPlace place;
    Refusal r;
    if ((r = findSelection(e.def, c.name(), place)) || (r = requireSetting(c)))
        return r;
    const AlarmLayout &a = row.alarm;
    const char *digits = c.setting();
    size_t n = strlen(digits);
    bool decimal = n >= 1 && n <= 2;
    for (size_t i = 0; i < n && decimal; i++)
        decimal = digits[i] >= '0' && digits[i] <= '9';
    unsigned number = decimal ? (unsigned)(n == 1 ? digits[0] - '0' : (digits[0] - '0') * 10 + (digits[1] - '0')) : 0;
    if (!decimal || number > a.most)
        return refuse(textOf("The value %s of %s is refused: it must be one or two decimal digits, 00 to %02u%s.\n",
                             c.shownArgument(0).c_str(), c.shown().c_str(), (unsigned)a.most, e.unchangedNote),
                      -1, c.note());
    uint8_t v = (uint8_t)((number / 10) << 4 | (number % 10));
    if (!sameText(place.location.c_str(), "cmos"))
        return refuseNotWritable(c);
    uint32_t o = place.offset;
    if ((r = requireCmosRoom(e.buf, c, o, a.width)))
        return r;
    const uint8_t *b = e.buf.image;
    uint8_t low = (uint8_t)(0xFFu << a.shift);
    e.setByte(Block::Cmos, o, (uint8_t)((b[o] & ~low) | ((v << a.shift) & low)), low);
    if (a.width == 2)
        e.setByte(Block::Cmos, o + 1, (uint8_t)((b[o + 1] & ~a.highMask) | ((v >> (8 - a.shift)) & a.highMask)),
                  a.highMask);
    return Refusal();
}

bool describeAlarm(const CommandKindRow &row, const ItemList &items, size_t head, const bool *passwordByte,
                   Selection &s, std::string &why)
{
    MergedPlace p = mergedPlace(items, items.value(head));
    // The alarm reads no mask, but the evaluation refuses one it cannot read.
    uint32_t mask = 0;
    if (!usable(items, p.mask, mask) || !usable(items, p.byte, s.offset) || !present(items, p.location))
        return refused(why, "it lacks its location, mask or byte");
    if (!isLocation(items, p.location, "cmos"))
        return refused(why, "its location is not cmos");
    if (s.offset > 256u - row.alarm.width)
        return refused(why, "it lies outside the 256-byte CMOS image");
    if (onPasswordBytes(passwordByte, s.offset, row.alarm.width))
        return refused(why, "it lies on the password bytes");
    s.row = &row;
    return true;
}

void readAlarm(const Selection &s, const CmosBuffers &buf, Reading &r)
{
    const AlarmLayout &a = s.row->alarm;
    const uint8_t *b = buf.image + s.offset;
    r.raw = (uint32_t)b[0] >> a.shift;
    if (a.width == 2)
        r.raw |= ((uint32_t)b[1] & a.highMask) << (8 - a.shift);
    // Only a value the write takes back is a word: the listing must replay.
    if ((r.raw >> 4) <= 9 && (r.raw & 0x0F) <= 9 && (r.raw >> 4) * 10 + (r.raw & 0x0F) <= a.most)
        r.words.push_back({ (char)('0' + (r.raw >> 4)), (char)('0' + (r.raw & 0x0F)) });
}

void coverAlarm(const Selection &s, Coverage &c)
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
        if (isWordBreak(*t) || *t == '\r' || *t == 0x1A)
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
    // Read back as a pair of plain selections: see the readings.
    { CK_DISKETTE, { "dsk", "diskette" }, { "cmosfddtype", "cmosEquipment" }, false, true, false, {},
      settingAndCommand, writeDiskette, NULL, NULL, NULL },
    { CK_BOOT, { "PrimaryBootSequence", "AutomaticBootSequence", "ErrorBootSequence", "MfgBootSequence" }, {}, false,
      false, false, {}, bootSequenceTokens, writeBootSequence, describeBootSequence, readBootSequence,
      coverBootSequence },
    { CK_ALARM, { "alarmtimeminute" }, {}, false, false, false, { 5, 0x0F, 2, 59 }, settingAndCommand, writeAlarm,
      describeAlarm, readAlarm, coverAlarm },
    { CK_ALARM, { "alarmtimehour" }, {}, false, false, false, { 4, 0x03, 2, 23 }, settingAndCommand, writeAlarm,
      describeAlarm, readAlarm, coverAlarm },
    // A day of 00 is what the listing writes for a day that is not set.
    { CK_ALARM, { "alarmdayofmonth" }, {}, false, false, false, { 0, 0x00, 1, 31 }, settingAndCommand, writeAlarm,
      describeAlarm, readAlarm, coverAlarm },
    // Never read back: the administrator's is stored as the BIOS's hash.
    { CK_PASSWORD, { "changeuserpassword", "newpop" }, { "cmosUserPassword" }, true, false, false, {},
      settingAndCommand, writePassword, NULL, NULL, NULL },
    { CK_PASSWORD, { "changeadminpassword", "newpap" }, { "cmosSuperPassword" }, true, false, true, {},
      settingAndCommand, writePassword, NULL, NULL, NULL },
    // The run's own pairs, taken with their value before anything else.
    { CK_PASSED, { "file" }, {}, false, true, false, {}, settingAndCommand, NULL, NULL, NULL, NULL },
    { CK_PASSED, { "pap" }, {}, true, true, false, {}, settingAndCommand, NULL, NULL, NULL, NULL },
    // The build a listing was made on: the run compares it before anything
    // else (checkForBuild).
    { CK_PASSED, { "forBuild" }, {}, false, true, false, {}, settingAndCommand, NULL, NULL, NULL, NULL },
    // The message block: evaluated as any selection (and refused), never a
    // setting to list.
    { CK_PASSED, { "errormessage" }, {}, false, false, false, {}, settingAndCommand, writeSelection, NULL, NULL,
      NULL },
};
const size_t kCommandKindCount = sizeof kCommandKinds / sizeof kCommandKinds[0];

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

const CommandKindRow *commandKindNamed(const char *name)
{
    // Every token of a run is looked up: by its folded name.
    static const std::unordered_map<std::string, const CommandKindRow *> rows = [] {
        std::unordered_map<std::string, const CommandKindRow *> m;
        for (const CommandKindRow &row : kCommandKinds)
            for (const char *n : row.names)
                if (n)
                    m.emplace(foldedText(n), &row);
        return m;
    }();
    auto found = rows.find(foldedText(name));
    return found == rows.end() ? NULL : found->second;
}

const CommandKindRow &commandKind(CommandKind kind)
{
    for (const CommandKindRow &row : kCommandKinds)
        if (row.kind == kind)
            return row;
    return kCommandKinds[0];
}

Refusal refuseUnknownSelection(const Definition &def, const Command &c)
{
    return refuse(textOf("%s%s file: %s\n", def.messages[MSG_NOT_DEFINED_IN], def.fileName, c.shown().c_str()),
                  MSG_CHECK_NAME);
}

const CommandKindRow &dataFileRow() { return *commandKindNamed("file"); }

Refusal newPasswordCodes(const Command &c, const char *unchangedNote, uint8_t *codes, int &count)
{
    if (Refusal r = requireSetting(c))
        return r;
    const char *text = c.setting();
    bool admin = c.row && c.row->admin;
    int most = admin ? BIOS_ADMIN_PASSWORD_MAX_CODES : BIOS_USER_PASSWORD_MAX_CODES;
    if ((strlen(text) + 1) / 2 > (size_t)most)
        return refuse(textOf("The password of %s has more than %u scan codes.\n", c.typed.c_str(), (unsigned)most));
    count = biosParseNewPassword(text, most, codes);
    if (count == 0)
        return refuse(textOf("The password of %s is refused: it must be pairs of hexadecimal digits, one pair per "
                             "scan code, none of them 00 or FF%s.\n",
                             c.typed.c_str(), unchangedNote));
    return Refusal();
}
