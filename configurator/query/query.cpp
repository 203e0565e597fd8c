// The listing, the drift and the check's password filter, made of the
// core's readings.
#include "query.h"

#include <stdio.h>
#include <string.h>

#include "command_kinds.h"

namespace {

std::string hexText(uint32_t v, bool wide)
{
    char t[16];
    snprintf(t, sizeof t, wide ? "0x%04lx" : "0x%02lx", (unsigned long)v);
    return t;
}

std::string entriesText(const uint8_t *e)
{
    std::string s;
    for (int i = 0; i < 8; i++) {
        char t[4];
        snprintf(t, sizeof t, "%02x", e[i]);
        s += (i ? " " : "") + std::string(t);
    }
    return s;
}

std::string notCarried(const Selection &s, const Reading &r)
{
    size_t n = r.words.size();
    if (n == 7)
        return textOf("%s: entry 8 (0x%02x) has no word and is not listed; a replay leaves it as it is",
                      s.name.c_str(), r.entries[7]);
    return textOf("%s: entries %u to 8 are not listed, since entry %u (0x%02x) has no word; a replay leaves them "
                  "as they are",
                  s.name.c_str(), (unsigned)n + 1, (unsigned)n + 1, r.entries[n]);
}

// A control-file line read takes kControlLineMax characters, its line end
// counted, and skips one shorter than 4: each line holds 3 to
// kControlLineMax - 1 characters before its line end. Tokens run on across
// lines, so a long command goes on on the next.
void addLines(std::vector<std::string> &lines, const std::string &name, const std::vector<std::string> &words)
{
    const size_t most = kControlLineMax - 1, least = 3;
    size_t first = lines.size();
    std::string line = "/" + name;
    for (const std::string &w : words) {
        if (line.size() + 1 + w.size() > most) {
            lines.push_back(line);
            line = w;
        } else {
            line += " " + w;
        }
    }
    // A last line too short to be read takes the word before it along.
    if (line.size() < least && lines.size() > first) {
        std::string &previous = lines.back();
        size_t cut = previous.rfind(' ');
        if (cut != std::string::npos) {
            line = previous.substr(cut + 1) + " " + line;
            previous.resize(cut);
        }
    }
    lines.push_back(line);
}

} // namespace

std::string Listing::text() const
{
    std::string t;
    for (const std::string &l : lines)
        (t += l) += '\n';
    return t;
}

Listing makeListing(const SelectionSet &set, const std::vector<Reading> &now, const CmosBuffers &buf)
{
    Listing l;
    const DisketteSelections &d = set.diskette;
    std::string dsk;
    if (d.fdd >= 0 && d.equipment >= 0)
        dsk = disketteWord(&set.selections[(size_t)d.fdd], &set.selections[(size_t)d.equipment], buf);
    long firstDiskette = d.fdd < d.equipment ? d.fdd : d.equipment;
    for (size_t k = 0; k < set.selections.size(); k++) {
        const Selection &s = set.selections[k];
        if (!dsk.empty() && ((long)k == d.fdd || (long)k == d.equipment)) {
            if ((long)k == firstDiskette) {
                l.lines.push_back("/dsk " + dsk);
                l.tokens += 2;
            }
            continue;
        }
        const Reading &r = now[k];
        if (!r.readable) {
            if (s.row->kind == CK_EEPROM && buf.eeprom)
                l.unmatched.push_back(
                    textOf("%s: not read: EEPROM offset 0x%lx lies outside the %lu-byte EEPROM block", s.name.c_str(),
                           (unsigned long)s.offset, (unsigned long)buf.eepromSize));
            continue;
        }
        if (!r.matched) {
            std::string line = s.name + ": no setting matches " + r.rawText();
            if (s.row->kind == CK_EEPROM && s.companion != 0)
                line += " (CMOS companion " + hexText(cmosField(buf, s.companion, s.mask) & s.mask, s.mask > 0xFF) + ")";
            l.unmatched.push_back(line);
            continue;
        }
        if (s.row->kind == CK_BOOT && r.words.size() < 8)
            l.notCarried.push_back(notCarried(s, r));
        addLines(l.lines, s.name, r.words);
        l.tokens += 1 + (int)r.words.size();
    }
    return l;
}

// ---------------------------------------------------------------- drift

namespace {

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

bool differs(const Selection &s, const Reading &a, const Reading &b, const CmosBuffers &x, const CmosBuffers &y)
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

std::string shown(const Selection &s, const Reading &r)
{
    if (!r.readable)
        return "(not read)";
    if (r.matched)
        return r.setting();
    return s.row->kind == CK_BOOT ? entriesText(r.entries) : r.rawText();
}

} // namespace

std::vector<Drift> compareStates(const SelectionSet &set, const CmosBuffers &now, const CmosBuffers &wanted)
{
    std::vector<Reading> a = readSelections(set, now), b = readSelections(set, wanted);
    std::vector<Drift> out;
    for (size_t k = 0; k < set.selections.size(); k++) {
        const Selection &s = set.selections[k];
        if (!differs(s, a[k], b[k], now, wanted))
            continue;
        Drift d = { s.name, shown(s, a[k]), shown(s, b[k]), s.row->kind == CK_BOOT && a[k].readable && b[k].readable };
        // Same words, other entries after them: show the entries.
        if (d.current == d.wanted && s.row->kind == CK_BOOT) {
            d.current = entriesText(a[k].entries);
            d.wanted = entriesText(b[k].entries);
        }
        out.push_back(d);
    }
    size_t eepromSize = now.eeprom && wanted.eeprom ? now.eepromSize : 0;
    Coverage c = coverageOf(set, eepromSize);
    looseBits(out, "CMOS", now.image, wanted.image, c.image, 256, set.passwordByte);
    looseBits(out, "boot-sequence byte", now.bootSeq, wanted.bootSeq, c.boot, 32, NULL);
    if (eepromSize)
        looseBits(out, "EEPROM", now.eeprom, wanted.eeprom, c.eeprom.data(), eepromSize, NULL);
    return out;
}

std::vector<Drift> driftOf(const SelectionSet &set, const ChangeSet &changes, const CmosBuffers &now,
                           const CmosBuffers &wanted)
{
    if (!changes.changesAnything())
        return {};
    return compareStates(set, now, wanted);
}

CommandList withoutPasswordCommands(const ItemList &items, const CommandList &commands, int &passedOver)
{
    CommandList out;
    passedOver = 0;
    for (const Command &c : commands) {
        // Not compared: the administrator one would need the BIOS's hash.
        if (c.slashed() && c.row && c.row->kind == CK_PASSWORD && items.evaluationMatch(c.name()) >= 0) {
            passedOver++;
            continue;
        }
        out.push_back(c);
    }
    return out;
}
