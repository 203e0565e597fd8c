// Reading the selections back: for every selection the first word whose
// write would leave the bits as they are, which is what makes the listing
// replay exactly.
#include "query.h"

#include <stdio.h>
#include <string.h>

#include <utility>

namespace {

std::string complaint(const char *name, const std::string &why) { return std::string(name) + ": not read: " + why; }

} // namespace

QueryDefinition describeSelections(const Definition &def, std::vector<std::string> &complaints)
{
    const ItemList &items = def.items;
    QueryDefinition qd;
    for (const CmosRange &r : passwordLocations(def))
        for (uint32_t i = r.first; i <= r.last; i++)
            qd.passwordByte[i] = true;
    qd.wordStore.reserve(items.size());
    qd.selections.reserve(items.blockCount());
    SelectionKinds kinds(items);
    // Selections the evaluation never reaches: a later one of a name, and
    // every one of item 0's name when item 0 is no selection.
    std::vector<bool> unreached(items.size());
    if (items.size() && !items.isSelection(0))
        for (long k = items.firstSelectionNamed(items.value(0)); k >= 0; k = items.nextSelectionNamed((size_t)k))
            unreached[(size_t)k] = true;
    size_t i = 0;
    while (i < items.size()) {
        if (!items.isSelection(i)) {
            i++;
            continue;
        }
        size_t head = i;
        i = items.blockEnd(head);
        if (unreached[head])
            continue;
        for (long k = items.nextSelectionNamed(head); k >= 0; k = items.nextSelectionNamed((size_t)k))
            unreached[(size_t)k] = true;
        const char *name = items.value(head);
        const CommandKindRow &row = kinds.of(head);
        if (!row.describe)
            continue;
        QuerySelection s;
        s.name = name;
        std::string why;
        // A name the JSON's readers take for password material is never
        // listed, whatever it holds.
        size_t n = strlen(name);
        bool passwordName = n >= 8 && (name[n - 8] == 'P' || name[n - 8] == 'p') && strcmp(name + n - 7, "assword") == 0;
        if (row.describe(row, items, head, qd, s, why)) {
            // Its line could not be read back.
            if (!oneToken(name))
                complaints.push_back(complaint(name, "its name cannot stand in a control file"));
            else if (!passwordName)
                qd.selections.push_back(std::move(s));
        } else if (!why.empty()) {
            complaints.push_back(complaint(name, why));
        }
    }

    // The diskette command looks its two places up as the evaluation does;
    // it writes them only where both lie in CMOS.
    const CommandKindRow &dsk = commandKind(CK_DISKETTE);
    long fdd = items.evaluationMatch(dsk.places[0]), equipment = items.evaluationMatch(dsk.places[1]);
    for (size_t k = 0; k < qd.selections.size(); k++) {
        const QuerySelection &s = qd.selections[k];
        if (s.row->kind != CK_PLAIN && s.row->kind != CK_WIDE)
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
    for (const char *w : words)
        (s += s.empty() ? "" : " ") += w;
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

// Into a reading made in place, not moved there.
static void readOne(const QuerySelection &s, const CmosBuffers &buf, QueryReading &r)
{
    r.readable = true;
    s.row->read(s, buf, r);
    r.matched = !r.words.empty();
}

// The first diskette word whose write keeps both selections' bits, or NULL.
static const char *disketteWord(const QueryDefinition &qd, const CmosBuffers &buf)
{
    if (qd.diskette.fdd < 0 || qd.diskette.equipment < 0)
        return NULL;
    const QuerySelection &f = qd.selections[(size_t)qd.diskette.fdd];
    const QuerySelection &e = qd.selections[(size_t)qd.diskette.equipment];
    uint32_t ff = cmosField(buf, f.offset, f.mask), ef = cmosField(buf, e.offset, e.mask);
    for (const QueryWord &w : f.words) {
        if (!writeKeeps(ff, w.value, f.mask, fieldWidth(f.mask)))
            continue;
        for (const QueryWord &x : e.words) {
            // The equipment value of the same word, found as findInBlock finds it.
            if (sameText(x.text, w.text)) {
                if (writeKeeps(ef, x.value, e.mask, fieldWidth(e.mask)))
                    return w.text;
                break;
            }
        }
    }
    return NULL;
}

SelectionReader::SelectionReader(const QueryDefinition &qd, const CmosBuffers &buf)
    : qd_(qd), buf_(buf), diskette_(disketteWord(qd, buf))
{
}

void SelectionReader::read(size_t k, QueryReading &r) const
{
    readOne(qd_.selections[k], buf_, r);
    // The pair shows the word the diskette command would write to both,
    // not the first each would take alone (720K and 1.44M can share bits).
    if (diskette_ && ((long)k == qd_.diskette.fdd || (long)k == qd_.diskette.equipment)) {
        r.words.clear();
        r.words.add(diskette_);
        r.matched = true;
    }
}

std::vector<QueryReading> readSelections(const QueryDefinition &qd, const CmosBuffers &buf)
{
    SelectionReader reader(qd, buf);
    std::vector<QueryReading> out(qd.selections.size());
    for (size_t k = 0; k < out.size(); k++)
        reader.read(k, out[k]);
    return out;
}

// ---------------------------------------------------------------- listing

static std::string notCarried(const QuerySelection &s, const QueryReading &r)
{
    size_t n = r.words.size();
    char t[200];
    if (n == 7)
        snprintf(t, sizeof t, "%s: entry 8 (0x%02x) has no word and is not listed; a replay leaves it as it is",
                 s.name, r.entries[7]);
    else
        snprintf(t, sizeof t,
                 "%s: entries %u to 8 are not listed, since entry %u (0x%02x) has no word; a replay leaves them "
                 "as they are",
                 s.name, (unsigned)n + 1, (unsigned)n + 1, r.entries[n]);
    return t;
}

// A control-file line read takes kControlLineMax characters, its line end
// counted, and skips one shorter than 4: each line holds 3 to
// kControlLineMax - 1 characters before its line end. Tokens run on across
// lines, so a long command goes on on the next.
class ListingWriter {
public:
    explicit ListingWriter(ListingLines &lines) : l_(lines) {}
    void reserve(size_t lines, size_t bytes)
    {
        l_.ends_.reserve(lines);
        l_.text_.reserve(bytes);
    }
    void addLine(const char *first, const char *second)
    {
        ((l_.text_ += first) += ' ') += second;
        endLine();
    }
    void addLines(const char *name, const ReadingWords &words)
    {
        const size_t most = kControlLineMax - 1, least = 3;
        std::string &t = l_.text_;
        size_t first = l_.ends_.size(), start = t.size();
        (t += '/') += name;
        for (const char *w : words) {
            size_t n = strlen(w);
            if (t.size() - start + 1 + n > most) {
                endLine();
                start = t.size();
            } else {
                t += ' ';
            }
            t.append(w, n);
        }
        // A last line too short to be read takes the word before it along:
        // the blank before that word and the line end after it trade places.
        if (t.size() - start < least && l_.ends_.size() > first) {
            size_t previousEnd = l_.ends_.back();
            size_t previousStart = l_.ends_.size() > 1 ? l_.ends_[l_.ends_.size() - 2] + 1 : 0;
            size_t cut = t.rfind(' ', previousEnd);
            if (cut != std::string::npos && cut >= previousStart) {
                t[cut] = '\n';
                t[previousEnd] = ' ';
                l_.ends_.back() = cut;
            }
        }
        endLine();
    }

private:
    void endLine()
    {
        l_.ends_.push_back(l_.text_.size());
        l_.text_ += '\n';
    }
    ListingLines &l_;
};

namespace {

// `readingOf(k)`: what selection k holds now.
template <class ReadingOf>
Listing listingOf(const QueryDefinition &qd, const CmosBuffers &buf, ReadingOf readingOf)
{
    Listing l;
    ListingWriter w(l.lines);
    // A line's name and word are mostly short: one step of growth at most.
    w.reserve(qd.selections.size(), qd.selections.size() * 32);
    const char *dsk = disketteWord(qd, buf);
    long firstDiskette = -1;
    if (dsk)
        firstDiskette = qd.diskette.fdd < qd.diskette.equipment ? qd.diskette.fdd : qd.diskette.equipment;
    for (size_t k = 0; k < qd.selections.size(); k++) {
        const QuerySelection &s = qd.selections[k];
        if (dsk && ((long)k == qd.diskette.fdd || (long)k == qd.diskette.equipment)) {
            if ((long)k == firstDiskette) {
                w.addLine("/dsk", dsk);
                l.tokens += 2;
            }
            continue;
        }
        const QueryReading &r = readingOf(k);
        if (!r.readable) {
            if (s.row->kind == CK_EEPROM && buf.eeprom) {
                char t[160];
                snprintf(t, sizeof t, "%s: not read: EEPROM offset 0x%lx lies outside the %lu-byte EEPROM block",
                         s.name, (unsigned long)s.offset, (unsigned long)buf.eepromSize);
                l.unmatched.push_back(t);
            }
            continue;
        }
        if (!r.matched) {
            std::string line = std::string(s.name) + ": no setting matches " + r.rawText();
            if (s.row->kind == CK_EEPROM && s.companion != 0)
                line += " (CMOS companion " + hexText(cmosField(buf, s.companion, s.mask) & s.mask, s.mask > 0xFF) + ")";
            l.unmatched.push_back(line);
            continue;
        }
        if (s.row->kind == CK_BOOT && r.words.size() < 8)
            l.notCarried.push_back(notCarried(s, r));
        w.addLines(s.name, r.words);
        l.tokens += 1 + (int)r.words.size();
    }
    return l;
}

} // namespace

Listing makeListing(const QueryDefinition &qd, const std::vector<QueryReading> &now, const CmosBuffers &buf)
{
    return listingOf(qd, buf, [&](size_t k) -> const QueryReading & { return now[k]; });
}

Listing makeListing(const QueryDefinition &qd, const CmosBuffers &buf)
{
    SelectionReader reader(qd, buf);
    QueryReading r;
    return listingOf(qd, buf, [&](size_t k) -> const QueryReading & {
        r = QueryReading();
        reader.read(k, r);
        return r;
    });
}

// ---------------------------------------------------------------- drift

namespace {

Coverage coverageOf(const QueryDefinition &qd, size_t eepromSize)
{
    Coverage c;
    c.eeprom.assign(eepromSize, 0);
    for (const QuerySelection &s : qd.selections)
        s.row->cover(s, c);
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
    if (s.row->kind == CK_BOOT)
        return memcmp(a.entries, b.entries, 8) != 0;
    if (a.raw != b.raw)
        return true;
    return s.row->kind == CK_EEPROM && s.companion != 0 &&
           (cmosField(x, s.companion, s.mask) & s.mask) != (cmosField(y, s.companion, s.mask) & s.mask);
}

std::string shown(const QuerySelection &s, const QueryReading &r)
{
    if (!r.readable)
        return "(not read)";
    if (r.matched)
        return r.setting();
    return s.row->kind == CK_BOOT ? entriesText(r.entries) : r.rawText();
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
        if (d.current == d.wanted && s.row->kind == CK_BOOT) {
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
        const CommandKindRow *row = t[0] == '/' ? commandKindNamed(name) : NULL;
        if (row && row->kind == CK_PASSWORD && items.evaluationMatch(name) >= 0) {
            // Not compared: the administrator one would need the BIOS's hash.
            passedOver++;
            pos += 2;
            continue;
        }
        int step = row ? row->tokens(count, tokens, pos) : 2;
        for (int k = pos; k < pos + step && k < count; k++)
            out.push_back(tokens[k]);
        pos += step;
    }
    return out;
}
