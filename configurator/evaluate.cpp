// The evaluation pass: the commands of the command array applied to the
// edit buffers of the loaded CMOS data file. Only memory changes here.
#include <string.h>

#include "biosservice.h"
#include "evaluate.h"

static const char kMasked[] = "********";

static bool cmosRoom(const CmosBuffers &buf, uint32_t offset, uint32_t width)
{
    return offset < buf.imageSize && width <= buf.imageSize - offset;
}

void setCmosBits(CmosBuffers &buf, uint32_t value, uint32_t mask, uint32_t offset)
{
    if (mask <= 0xFF) {
        if (!cmosRoom(buf, offset, 1))
            return;
        buf.image[offset] = (uint8_t)((buf.image[offset] & ~mask) | value);
        return;
    }
    if (!cmosRoom(buf, offset, 2))
        return;
    uint32_t field = (uint32_t)buf.image[offset] | ((uint32_t)buf.image[offset + 1] << 8);
    field = (field & ~mask) | value;
    buf.image[offset] = (uint8_t)field;
    buf.image[offset + 1] = (uint8_t)(field >> 8);
}

void setEepromBits(CmosBuffers &buf, uint32_t value, uint32_t mask, uint32_t offset)
{
    if (!buf.eeprom || offset >= buf.eepromSize)
        return;
    buf.eeprom[offset] = (uint8_t)((buf.eeprom[offset] & ~mask) | value);
}

uint16_t crc16CcittFalse(const uint8_t *bytes, size_t count)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; i++) {
        crc ^= (uint16_t)(bytes[i] << 8);
        for (int b = 0; b < 8; b++)
            crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
    }
    return crc;
}

void refreshCmosCrc(CmosBuffers &buf)
{
    if (buf.imageSize < 0x9A)
        return;
    uint16_t crc = crc16CcittFalse(buf.image + 0x80, 0x98 - 0x80);
    buf.image[0x98] = (uint8_t)(crc >> 8);
    buf.image[0x99] = (uint8_t)crc;
}

// ---------------------------------------------------------------- refusals

namespace {
// What every handler is given: the definition the commands are looked up
// in, the buffers they change and the tokens.
struct Pass {
    const Definition &def;
    CmosBuffers &buf;
    const char *dataFileName;
    const char *const *tokens;
    int count;
};
} // namespace

[[noreturn]] static void refuseCmosRoom(const char *token, uint32_t offset, uint32_t width)
{
    tvPrintf("The selection %s writes %lu byte(s) at offset 0x%lx, outside the 256-byte CMOS image.\n",
             token, (unsigned long)width, (unsigned long)offset);
    tarvexExit(1);
}

static void requireCmosRoom(const CmosBuffers &buf, const char *token, uint32_t offset, uint32_t width)
{
    if (!cmosRoom(buf, offset, width))
        refuseCmosRoom(token, offset, width);
}

static const char *settingToken(const char *const *tokens, int count, int position)
{
    if (position + 1 >= count) {
        tvPrintf("The selection %s has no setting after it.\n", tokens[position]);
        tarvexExit(1);
    }
    return tokens[position + 1];
}

[[noreturn]] static void notFound(const Pass &p, int position)
{
    tvPrintf("%s%s file: %s\n", p.def.messages[MSG_NOT_DEFINED_IN], p.def.fileName, shownToken(p.tokens, position));
    postMessageAndExit(p.def, MSG_CHECK_NAME);
}

// ---------------------------------------------------------------- handlers

static void plainSelection(const Pass &p, size_t sel, int pos)
{
    AttributeValue a = findAttribute(p.def, sel, p.tokens, p.count, pos);
    const char *token = p.tokens[pos];
    uint32_t width = a.mask > 0xFF ? 2 : 1;
    CmosBuffers &buf = p.buf;
    if (sameText(a.location, "cmos")) {
        requireCmosRoom(buf, token, a.offset, width);
        setCmosBits(buf, a.value, a.mask, a.offset);
    } else if (sameText(a.location, "eeprom")) {
        if (!buf.eeprom) {
            tvPrintf("The selection %s lies in the EEPROM block, but the CMOS file %s has no extended section.\n",
                     token, p.dataFileName);
            tarvexExit(1);
        }
        if (a.offset >= buf.eepromSize) {
            tvPrintf("The selection %s names EEPROM offset 0x%lx, outside the %lu-byte EEPROM block.\n",
                     token, (unsigned long)a.offset, (unsigned long)buf.eepromSize);
            tarvexExit(1);
        }
        if (a.companion != 0)
            requireCmosRoom(buf, token, a.companion, width);
        setEepromBits(buf, a.value, a.mask, a.offset);
        if (a.companion != 0)
            setCmosBits(buf, a.value, a.mask, a.companion);
    } else {
        tvPrintf("%s\n", token);
        postMessageAndExit(p.def, MSG_NOT_WRITABLE);
    }
}

static void disketteCommand(const Pass &p, int pos)
{
    static const char *const places[] = { "cmosfddtype", "cmosEquipment" };
    for (const char *place : places) {
        long sel = p.def.items.evaluationMatch(place);
        if (sel < 0)
            notFound(p, pos);
        AttributeValue a = findAttribute(p.def, (size_t)sel, p.tokens, p.count, pos);
        if (!sameText(a.location, "cmos")) {
            tvPrintf("%s\n", p.tokens[pos]);
            postMessageAndExit(p.def, MSG_NOT_WRITABLE);
        }
        requireCmosRoom(p.buf, p.tokens[pos], a.offset, a.mask > 0xFF ? 2 : 1);
        setCmosBits(p.buf, a.value, a.mask, a.offset);
    }
}

// The codes of a new password value, refused (the run ends) unless it is
// one the BIOS can be given and a keyboard can type. The value is never
// shown.
static int newPasswordCodes(const char *const *tokens, int count, int pos, bool admin, uint8_t *codes)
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
                 "code, none of them 00 or FF; nothing is changed.\n",
                 tokens[pos]);
        tarvexExit(1);
    }
    return n;
}

static void passwordCommand(const Pass &p, bool admin, int pos)
{
    SelectionPlace place = findSelection(p.def, admin ? "cmosSuperPassword" : "cmosUserPassword");
    uint8_t codes[BIOS_ADMIN_PASSWORD_MAX_CODES] = {};
    newPasswordCodes(p.tokens, p.count, pos, admin, codes);
    requireCmosRoom(p.buf, p.tokens[pos], place.offset, 7);
    if (!admin) {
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

// Returns the tokens taken: the command and its devices.
static int bootSequenceCommand(const Pass &p, size_t sel, int pos)
{
    const ItemList &items = p.def.items;
    const char *const *tokens = p.tokens;
    int count = p.count;
    if (pos + 1 >= count || tokens[pos + 1][0] == '/') {
        showOptions(items, tokens, count, pos);
        postMessageAndExit(p.def, MSG_SETTING_UNKNOWN);
    }
    long first = items.findInBlock(sel, tokens[pos + 1]);
    long byte = items.findInBlock(sel, "byte");
    long mod = items.findInBlock(sel, "ModValue");
    long loc = items.findInBlock(sel, "location");
    const char *name = items.value(sel);
    auto present = [&](long item) {
        return item >= 0 && items.value((size_t)item)[0] != 0;
    };
    if (!present(mod) || !present(first) || !present(byte) || !present(loc)) {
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
    int taken = 1;
    for (int d = 1; d < 8; d++) {
        int at = pos + 1 + d;
        if (at >= count || tokens[at][0] == '/')
            break;
        long dev = items.findInBlock(sel, tokens[at]);
        if (dev < 0) {
            showOptions(items, tokens, count, pos);
            postMessageAndExit(p.def, positionMessage[d]);
        }
        seq[d] = (uint8_t)readNumber(numberTextOf(items, dev, name));
        taken++;
    }
    memcpy(p.buf.bootSeq + offset, seq, 8);
    return 1 + taken;
}

enum Alarm { ALARM_MINUTE, ALARM_HOUR, ALARM_DAY };

static void alarmCommand(const Pass &p, Alarm kind, int pos)
{
    SelectionPlace place = findSelection(p.def, p.tokens[pos] + 1);
    const char *digits = settingToken(p.tokens, p.count, pos);
    uint8_t v = (uint8_t)(digits[0] & 0x0F);
    if (digits[1])
        v = (uint8_t)(((digits[0] & 0x0F) << 4) | (digits[1] & 0x0F));
    if (!sameText(place.location, "cmos")) {
        tvPrintf("%s\n", p.tokens[pos]);
        postMessageAndExit(p.def, MSG_NOT_WRITABLE);
    }
    uint32_t o = place.offset;
    requireCmosRoom(p.buf, p.tokens[pos], o, kind == ALARM_DAY ? 1 : 2);
    uint8_t *b = p.buf.image;
    switch (kind) {
    case ALARM_MINUTE:
        b[o] = (uint8_t)((b[o] & 0x1F) | ((v * 32) & 0xFF));
        b[o + 1] = (uint8_t)((b[o + 1] & 0xF0) | (v >> 3));
        break;
    case ALARM_HOUR:
        b[o] = (uint8_t)((b[o] & 0x0F) | ((v * 16) & 0xFF));
        b[o + 1] = (uint8_t)((b[o + 1] & 0xFC) | (v >> 4));
        break;
    case ALARM_DAY:
        b[o] = v;
        break;
    }
}

// ---------------------------------------------------------------- the pass

enum Handler { H_PLAIN, H_USER_PASSWORD, H_ADMIN_PASSWORD, H_BOOT, H_MINUTE, H_HOUR, H_DAY };

struct Command {
    const char *name;
    Handler handler;
    bool secretValue;  // its setting is a password, never shown
};

static const Command kCommands[] = {
    { "changeuserpassword", H_USER_PASSWORD, true },   { "newpop", H_USER_PASSWORD, true },
    { "changeadminpassword", H_ADMIN_PASSWORD, true }, { "newpap", H_ADMIN_PASSWORD, true },
    { "PrimaryBootSequence", H_BOOT, false },          { "AutomaticBootSequence", H_BOOT, false },
    { "ErrorBootSequence", H_BOOT, false },            { "MfgBootSequence", H_BOOT, false },
    { "alarmtimeminute", H_MINUTE, false },            { "alarmtimehour", H_HOUR, false },
    { "alarmdayofmonth", H_DAY, false },
};

static const Command *commandNamed(const char *name)
{
    for (const Command &c : kCommands)
        if (sameText(name, c.name))
            return &c;
    return NULL;
}

bool isSecretToken(const char *const *tokens, int position)
{
    if (position <= 0)
        return false;
    const char *before = tokens[position - 1];
    if (!before[0])
        return false;
    // With its slash, its dash or neither: a command written without the
    // slash is complained about, and its value then stands on its own.
    for (const char *name : { before + 1, before }) {
        if (sameText(name, "pap"))
            return true;
        const Command *c = commandNamed(name);
        if (c && c->secretValue)
            return true;
    }
    return false;
}

const char *shownToken(const char *const *tokens, int position)
{
    return isSecretToken(tokens, position) ? kMasked : tokens[position];
}

void checkNewPasswords(int count, const char *const *tokens)
{
    for (int pos = 0; pos < count; pos++) {
        if (tokens[pos][0] != '/')
            continue;
        const Command *c = commandNamed(tokens[pos] + 1);
        if (!c || !c->secretValue)
            continue;
        uint8_t codes[BIOS_ADMIN_PASSWORD_MAX_CODES];
        newPasswordCodes(tokens, count, pos, c->handler == H_ADMIN_PASSWORD, codes);
        memset(codes, 0, sizeof codes);
    }
}

int evaluateSelections(const Definition &def, int count, const char *const *tokens, CmosBuffers &buf,
                       const char *dataFileName)
{
    const ItemList &list = def.items;
    if (list.size() == 0)
        return 1;
    if (list.size() == 1)
        return 0;
    Pass p = { def, buf, dataFileName, tokens, count };
    int result = 0;
    int pos = 0;
    while (pos < count) {
        const char *token = tokens[pos];
        const char *name = token[0] ? token + 1 : token;
        if (sameText(name, "file") || sameText(name, "pap")) {
            pos += 2;
            continue;
        }
        if (token[0] != '/') {
            tvPrintf("No '/' character found where expected.\nThe selection' %s ' can not be evaluated.\n",
                     shownToken(tokens, pos));
            result = 1;
            pos += 2;
            continue;
        }
        if (sameText(name, "dsk") || sameText(name, "diskette")) {
            disketteCommand(p, pos);
            pos += 2;
            continue;
        }
        long sel = list.evaluationMatch(name);
        if (sel < 0)
            notFound(p, pos);
        const Command *c = commandNamed(name);
        int step = 2;
        switch (c ? c->handler : H_PLAIN) {
        case H_PLAIN: plainSelection(p, (size_t)sel, pos); break;
        case H_USER_PASSWORD: passwordCommand(p, false, pos); break;
        case H_ADMIN_PASSWORD: passwordCommand(p, true, pos); break;
        case H_BOOT: step = bootSequenceCommand(p, (size_t)sel, pos); break;
        case H_MINUTE: alarmCommand(p, ALARM_MINUTE, pos); break;
        case H_HOUR: alarmCommand(p, ALARM_HOUR, pos); break;
        case H_DAY: alarmCommand(p, ALARM_DAY, pos); break;
        }
        pos += step;
    }
    return result;
}
