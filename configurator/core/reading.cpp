// Reading the selections back: for every selection the first word whose
// write would leave the bits as they are.
#include "reading.h"

#include <stdio.h>
#include <string.h>

#include <utility>

void markPasswordBytes(const Definition &def, bool *passwordByte)
{
    for (const CmosRange &r : passwordLocations(def))
        for (uint32_t i = r.first; i <= r.last; i++)
            passwordByte[i] = true;
}

SelectionSet describeSelections(const Definition &def, std::vector<std::string> &complaints)
{
    const ItemList &items = def.items;
    SelectionSet set;
    markPasswordBytes(def, set.passwordByte);
    // The selections named as a row's command or a password row's place,
    // looked up once: those rows read them, the plain row every other.
    std::vector<std::pair<long, const CommandKindRow *>> named;
    for (size_t k = 0; k < kCommandKindCount; k++) {
        const CommandKindRow &row = kCommandKinds[k];
        for (const char *n : row.names)
            if (n)
                named.push_back({ items.evaluationMatch(n), &row });
        if (row.kind == CK_PASSWORD)
            named.push_back({ items.evaluationMatch(row.places[0]), &row });
    }
    // Selections the evaluation never reaches: a later one of a name, and
    // every one of item 0's name when item 0 is no selection.
    std::vector<bool> unreached(items.size());
    if (items.size() && !items.isSelection(0))
        for (long k = items.firstSelectionNamed(items.value(0)); k >= 0; k = items.nextSelectionNamed((size_t)k))
            unreached[(size_t)k] = true;
    for (size_t head = 0; head < items.size(); head = items.blockEnd(head)) {
        if (!items.isSelection(head) || unreached[head])
            continue;
        for (long k = items.nextSelectionNamed(head); k >= 0; k = items.nextSelectionNamed((size_t)k))
            unreached[(size_t)k] = true;
        const CommandKindRow *row = &commandKind(CK_PLAIN);
        for (const auto &n : named) {
            if (n.first == (long)head) {
                row = n.second;
                break;
            }
        }
        if (!row->describe)
            continue;
        Selection s;
        s.name = items.value(head);
        s.head = head;
        std::string why;
        // A name the JSON's readers take for password material is never
        // listed, whatever it holds.
        const std::string &n = s.name;
        bool passwordName = n.size() >= 8 && (n[n.size() - 8] == 'P' || n[n.size() - 8] == 'p') &&
                            n.compare(n.size() - 7, 7, "assword") == 0;
        if (row->describe(*row, items, head, set.passwordByte, s, why)) {
            // Its line could not be read back.
            if (!oneToken(s.name.c_str()))
                complaints.push_back(s.name + ": not read: its name cannot stand in a control file");
            else if (!passwordName)
                set.selections.push_back(std::move(s));
        } else if (!why.empty()) {
            complaints.push_back(s.name + ": not read: " + why);
        }
    }

    // The diskette command looks its two places up as the evaluation does;
    // it writes them only where both lie in CMOS.
    const CommandKindRow &dsk = commandKind(CK_DISKETTE);
    long fdd = items.evaluationMatch(dsk.places[0]), equipment = items.evaluationMatch(dsk.places[1]);
    for (size_t k = 0; k < set.selections.size(); k++) {
        const Selection &s = set.selections[k];
        if (s.row->kind != CK_PLAIN && s.row->kind != CK_WIDE)
            continue;
        if (fdd >= 0 && s.head == (size_t)fdd)
            set.diskette.fdd = (long)k;
        if (equipment >= 0 && s.head == (size_t)equipment)
            set.diskette.equipment = (long)k;
    }
    return set;
}

std::string Reading::setting() const
{
    std::string s;
    for (const std::string &w : words)
        (s += s.empty() ? "" : " ") += w;
    return s;
}

std::string Reading::rawText() const
{
    char t[16];
    snprintf(t, sizeof t, wide ? "0x%04lx" : "0x%02lx", (unsigned long)raw);
    return t;
}

void readSelection(const Selection &s, const CmosBuffers &buf, Reading &r)
{
    r = Reading();
    r.readable = true;
    s.row->read(s, buf, r);
    r.matched = !r.words.empty();
}

std::string disketteWord(const Selection *f, const Selection *e, const CmosBuffers &buf)
{
    if (!f || !e)
        return "";
    uint32_t ff = cmosField(buf, f->offset, f->mask), ef = cmosField(buf, e->offset, e->mask);
    for (const Word &w : f->words) {
        if (!writeKeeps(ff, w.value, f->mask, fieldWidth(f->mask)))
            continue;
        for (const Word &x : e->words) {
            // The equipment value of the same word, found as findInBlock finds it.
            if (sameText(x.text.c_str(), w.text.c_str())) {
                if (writeKeeps(ef, x.value, e->mask, fieldWidth(e->mask)))
                    return w.text;
                break;
            }
        }
    }
    return "";
}

std::vector<Reading> readSelections(const SelectionSet &set, const CmosBuffers &buf)
{
    const DisketteSelections &d = set.diskette;
    std::string diskette;
    if (d.fdd >= 0 && d.equipment >= 0)
        diskette = disketteWord(&set.selections[(size_t)d.fdd], &set.selections[(size_t)d.equipment], buf);
    std::vector<Reading> out(set.selections.size());
    for (size_t k = 0; k < out.size(); k++) {
        readSelection(set.selections[k], buf, out[k]);
        // The pair shows the word the diskette command would write to both,
        // not the first each would take alone (720K and 1.44M can share bits).
        if (!diskette.empty() && ((long)k == d.fdd || (long)k == d.equipment)) {
            out[k].words.assign(1, diskette);
            out[k].matched = true;
        }
    }
    return out;
}

Coverage coverageOf(const SelectionSet &set, size_t eepromSize)
{
    Coverage c;
    c.eeprom.assign(eepromSize, 0);
    for (const Selection &s : set.selections)
        s.row->cover(s, c);
    return c;
}
