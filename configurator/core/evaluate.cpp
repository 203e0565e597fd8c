// The evaluation pass: the commands applied to the edit buffers of the
// loaded CMOS data file, each change recorded with the words its selection
// reads as before and after it. Only memory changes here.
#include "evaluate.h"

#include <string.h>

#include "biosservice.h"
#include "command_kinds.h"
#include "reading.h"

Edit::Edit(const Definition &d, CmosBuffers &b, const char *name, const char *note)
    : def(d), buf(b), dataFileName(name), unchangedNote(note)
{
    markPasswordBytes(d, passwordByte_);
}

uint8_t *Edit::byteOf(Block block, uint32_t offset) const
{
    switch (block) {
    case Block::Cmos: return offset < buf.imageSize ? buf.image + offset : nullptr;
    case Block::BootSequences: return offset < buf.bootSeqSize ? buf.bootSeq + offset : nullptr;
    case Block::Eeprom: return buf.eeprom && offset < buf.eepromSize ? buf.eeprom + offset : nullptr;
    }
    return nullptr;
}

void Edit::setByte(Block block, uint32_t offset, uint8_t value, uint8_t bits)
{
    uint8_t *b = byteOf(block, offset);
    if (!b)
        return;
    if (change_) {
        ByteWrite *w = nullptr;
        for (ByteWrite &x : change_->writes)
            if (x.block == block && x.offset == offset)
                w = &x;
        if (!w) {
            change_->writes.push_back({ block, offset, 0, *b, *b, block == Block::Cmos && passwordByte_[offset] });
            w = &change_->writes.back();
        }
        w->bits |= bits;
        w->after = value;
        change_->changes = false;
        for (const ByteWrite &x : change_->writes)
            change_->changes = change_->changes || x.before != x.after;
    }
    *b = value;
}

void Edit::setCmosBits(uint32_t value, uint32_t mask, uint32_t offset)
{
    if (mask <= 0xFF) {
        if (offset >= buf.imageSize)
            return;
        setByte(Block::Cmos, offset, (uint8_t)((buf.image[offset] & ~mask) | value), (uint8_t)(mask | value));
        return;
    }
    if (offset >= buf.imageSize || buf.imageSize - offset < 2)
        return;
    uint32_t field = (uint32_t)buf.image[offset] | ((uint32_t)buf.image[offset + 1] << 8);
    uint32_t bits = mask | value;
    field = (field & ~mask) | value;
    setByte(Block::Cmos, offset, (uint8_t)field, (uint8_t)bits);
    setByte(Block::Cmos, offset + 1, (uint8_t)(field >> 8), (uint8_t)(bits >> 8));
}

void Edit::setEepromBits(uint32_t value, uint32_t mask, uint32_t offset)
{
    if (!buf.eeprom || offset >= buf.eepromSize)
        return;
    setByte(Block::Eeprom, offset, (uint8_t)((buf.eeprom[offset] & ~mask) | value), (uint8_t)(mask | value));
}

void Edit::setPasswordBytes(uint32_t offset, const uint8_t *bytes, size_t count)
{
    if (offset >= buf.imageSize || count > buf.imageSize - offset)
        return;
    if (change_) {
        change_->password = true;
        change_->changes = change_->changes || memcmp(buf.image + offset, bytes, count) != 0;
    }
    memcpy(buf.image + offset, bytes, count);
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

bool cmosCrcMatches(const uint8_t *image, size_t imageSize)
{
    if (imageSize < 0x9A)
        return false;
    uint16_t crc = crc16CcittFalse(image + 0x80, 0x98 - 0x80);
    return image[0x98] == (uint8_t)(crc >> 8) && image[0x99] == (uint8_t)crc;
}

namespace {

// Whether `t` names a password: '/' or '-' and a password name, anything
// glued to it, or the bare name (the library's masking reads them so).
bool namesPassword(const char *t, const std::vector<const char *> &names)
{
    size_t length = strlen(t);
    bool slashed = t[0] == '/' || t[0] == '-';
    for (const char *name : names) {
        size_t n = strlen(name);
        if (slashed && length > n && biosSameText(t + 1, name, n))
            return true;
        if (length == n && biosSameText(t, name, n))
            return true;
    }
    return false;
}

} // namespace

std::vector<std::string> maskedTokens(const char *const *tokens, int count)
{
    const std::vector<const char *> &names = passwordNames();
    std::vector<std::string> masked((size_t)count);
    // A password written with blanks ("/newpap 1E 30 2E") goes on past its
    // first token: nothing after the password's name is shown up to the
    // next token that begins with '/' (or names a password again, shown as
    // the library shows it). The token right after the name is the
    // library's to mask.
    int lastBreak = -1;
    bool breakNamesPassword = false, beforeNamesPassword = false;
    for (int i = 0; i < count; i++) {
        bool names_ = namesPassword(tokens[i], names);
        bool ends = tokens[i][0] == '/' || names_;
        if (!ends && breakNamesPassword && lastBreak + 1 < i) {
            masked[(size_t)i] = "**";
        } else if (names_ || beforeNamesPassword) {
            char buffer[BIOS_SHOWN_MAX];
            const char *shown = biosShownArgument(tokens, i, names.data(), (int)names.size(), buffer, sizeof buffer);
            if (shown != tokens[i])
                masked[(size_t)i] = shown;
        }
        if (ends) {
            lastBreak = i;
            breakNamesPassword = names_;
        }
        beforeNamesPassword = names_;
    }
    return masked;
}

std::vector<std::string> shownTokens(const char *const *tokens, int count)
{
    std::vector<std::string> shown = maskedTokens(tokens, count);
    for (int i = 0; i < count; i++)
        if (shown[(size_t)i].empty())
            shown[(size_t)i] = tokens[i];
    return shown;
}

std::string shownToken(const char *const *tokens, int position)
{
    return shownTokens(tokens, position + 1)[(size_t)position];
}

// ---------------------------------------------------------------- the pass

Refusal checkNewPasswords(const CommandList &commands, const char *unchangedNote)
{
    for (const Command &c : commands) {
        if (!c.slashed() || !c.row || c.row->kind != CK_PASSWORD)
            continue;
        uint8_t codes[BIOS_ADMIN_PASSWORD_MAX_CODES] = {};
        int count = 0;
        Refusal r = newPasswordCodes(c, unchangedNote, codes, count);
        memset(codes, 0, sizeof codes);
        if (r) {
            r.note = c.note();
            return r;
        }
    }
    return Refusal();
}

namespace {

// What a change reads back: the selections the listing reads for its
// command, described as the listing describes them.
struct Places {
    std::vector<Selection> places;
    bool diskette = false;

    void read(const CmosBuffers &buf, std::vector<std::string> &words) const
    {
        words.clear();
        if (diskette) {
            std::string w = disketteWord(&places[0], &places[1], buf);
            if (!w.empty())
                words.push_back(w);
            return;
        }
        Reading r;
        readSelection(places[0], buf, r);
        words = r.words;
    }
};

// The selection's description for the reading back; false when the
// listing cannot read it.
bool describeFor(const CommandKindRow &row, const ItemList &items, long sel, const bool *passwordByte, Selection &s)
{
    if (sel < 0 || !row.describe)
        return false;
    std::string why;
    s.name = items.value((size_t)sel);
    s.head = (size_t)sel;
    return row.describe(row, items, (size_t)sel, passwordByte, s, why);
}

// The selections `row` writes for a command of selection `sel` into
// `selections`, and, when `passwordByte` is given, their descriptions for
// the reading back.
Places placesOf(const ItemList &items, const CommandKindRow &row, long sel, const bool *passwordByte,
                std::vector<std::string> &selections)
{
    Places rb;
    if (row.kind == CK_DISKETTE) {
        const CommandKindRow &plain = commandKind(CK_PLAIN);
        for (const char *place : row.places) {
            long at = items.evaluationMatch(place);
            if (at >= 0)
                selections.push_back(items.value((size_t)at));
            Selection s;
            if (passwordByte && describeFor(plain, items, at, passwordByte, s))
                rb.places.push_back(s);
        }
        rb.diskette = rb.places.size() == 2;
        if (!rb.diskette)
            rb.places.clear();
        return rb;
    }
    if (row.kind == CK_PASSWORD) {
        long at = items.evaluationMatch(row.places[0]);
        selections.push_back(at >= 0 ? items.value((size_t)at) : row.places[0]);
        return rb;
    }
    if (sel >= 0)
        selections.push_back(items.value((size_t)sel));
    Selection s;
    if (passwordByte && describeFor(row, items, sel, passwordByte, s))
        rb.places.push_back(s);
    return rb;
}

} // namespace

namespace {

Evaluation evaluatePass(const Definition &def, const CommandList &commands, CmosBuffers &buf,
                        const char *dataFileName, const char *unchangedNote, ReadBack readBack, bool checking)
{
    Evaluation ev;
    const ItemList &list = def.items;
    if (list.size() == 0) {
        ev.result = 1;
        return ev;
    }
    if (list.size() == 1)
        return ev;
    Edit edit(def, buf, dataFileName, unchangedNote);
    edit.checking = checking;
    ev.changes.changes.reserve(commands.size());  // one change per command at most
    const bool *passwordByte = edit.passwordBytes();
    for (const Command &c : commands) {
        if (c.row && !c.row->write)
            continue;
        if (!c.slashed()) {
            ev.complaints.push_back(
                textOf("No '/' character found where expected.\nThe selection' %s ' can not be evaluated.\n",
                       c.shown().c_str()) +
                c.note());
            ev.result = 1;
            continue;
        }
        const CommandKindRow &row = c.row ? *c.row : commandKind(CK_PLAIN);
        long sel = -1;
        if (!row.ownPlaces) {
            sel = list.evaluationMatch(c.name());
            if (sel < 0) {
                ev.refusal = refuseUnknownSelection(def, c);
                ev.refusal.note = c.note();
                return ev;
            }
        }
        Change change;
        change.command = c.name();
        change.line = c.line;
        if (!row.secret)
            change.given = c.arguments;
        Places rb = placesOf(list, row, sel, readBack == ReadBack::Words ? passwordByte : nullptr, change.selections);
        change.readable = !rb.places.empty();
        if (change.readable)
            rb.read(buf, change.before);
        edit.begin(change);
        Refusal r = row.write(row, edit, c, sel);
        edit.end();
        if (r) {
            // Every refusal says where its command stood.
            if (r.note.empty())
                r.note = r.message == MSG_SELECTION_INCOMPLETE ? c.note(c.shown()) : c.note();
            ev.refusal = r;
            return ev;
        }
        if (change.readable)
            rb.read(buf, change.after);
        ev.changes.changes.push_back(std::move(change));
    }
    return ev;
}

} // namespace

Evaluation evaluateSelections(const Definition &def, const CommandList &commands, CmosBuffers &buf,
                              const char *dataFileName, const char *unchangedNote, ReadBack readBack)
{
    return evaluatePass(def, commands, buf, dataFileName, unchangedNote, readBack, false);
}

Evaluation checkCommands(const Definition &def, const CommandList &commands, const char *dataFileName,
                         const char *unchangedNote)
{
    CmosData capture = {};
    CmosBuffers buf = cmosBuffers(capture);
    return evaluatePass(def, commands, buf, dataFileName, unchangedNote, ReadBack::Bytes, true);
}
