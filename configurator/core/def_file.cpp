// Definition files: reading them into the item list, the message table,
// the listings and the lookups.
#include "def_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "cmos_data_file.h"
#include "command_kinds.h"
#include "kesta_codes.h"
#include "line_pieces.h"

std::string messageText(const Definition &def, int64_t n)
{
    // The table has 100 entries; a number beyond it (a kesta code of its
    // own) has no text.
    const char *message = (n >= 0 && n < kMessageCount) ? def.messages[n] : "";
    std::string out;
    if (strlen(message) < 2 && kestaCodeText(n))
        message = kestaCodeText(n);
    else if (strlen(message) < 2)
        out += textOf("No error message for the assigned number, 0x%lx\n", (unsigned long)(uint32_t)n);
    out += textOf("\n%s\n", message);
    if (n == MSG_UPDATE_REFUSED) {
        out += textOf("\n     Probable cause: %s can only be run once\n", cmosfile::kCreatorPrefix);
        out += "     Probable fix:   reboot to run again\n";
    }
    return out;
}

Refusal parseDefText(Definition &def, const char *name, bool verbose)
{
    if (verbose)
        tvPrintf("parseDefText: %s \n", name);
    LinePieces file;
    if (!file.read(name))
        return refuse(textOf("Definition file %s failed to open. %s\n", name, strerror(errno)));
    try {
        def.items.reserve(file.size() / 4);
        // The value a line without one takes: the last one seen.
        char lastValue[kItemTextMax];
        size_t lastLength = 0;
        const char *piece;
        size_t n;
        while (file.next(kItemTextMax, &piece, &n)) {
            // A line read stops at nothing but its line end, yet its text
            // ends at the first NUL byte.
            if (const char *nul = (const char *)memchr(piece, 0, n))
                n = (size_t)(nul - piece);
            // "\r\n" read as "\n", as Windows text mode does.
            char line[kItemTextMax];
            if (n >= 2 && piece[n - 2] == '\r' && piece[n - 1] == '\n') {
                memcpy(line, piece, --n);
                line[n - 1] = '\n';
                piece = line;
            }
            if (n < 4)
                continue;
            const char *p = piece, *end = piece + n;
            while (p < end && *p == '=')
                p++;
            if (p == end)
                continue;
            const char *eq = (const char *)memchr(p, '=', (size_t)(end - p));
            size_t textLength = (size_t)((eq ? eq : end) - p);
            if (eq) {
                const char *word = eq + 1;
                while (word < end && isWordBreak(*word))
                    word++;
                if (word < end) {
                    const char *wordEnd = word;
                    while (wordEnd < end && !isWordBreak(*wordEnd))
                        wordEnd++;
                    lastLength = (size_t)(wordEnd - word);
                    memcpy(lastValue, word, lastLength);
                }
            }
            if (verbose)
                tvPrintf("insert: sPtr: %p, item: %.*s, value: %.*s\n", (const void *)&def.items, (int)textLength, p,
                         (int)lastLength, lastValue);
            def.items.append(p, textLength, lastValue, lastLength);
        }
    } catch (const std::bad_alloc &) {
        return refuse("QUELLON: memory allocation failed");
    }
    return Refusal();
}

void refillMessages(Definition &def, bool verbose)
{
    const ItemList &items = def.items;
    for (long sel = items.firstSelectionNamed("errormessage"); sel >= 0;
         sel = items.nextSelectionNamed((size_t)sel)) {
        size_t end = items.blockEnd((size_t)sel);
        for (size_t i = (size_t)sel + 1; i < end; i++) {
            uint32_t n = readNumber(items.value(i));
            if (n >= (uint32_t)kMessageCount) {
                // The table has 100 entries; an entry beyond it cannot be posted.
                if (verbose)
                    tvPrintf("read_def_file: message number 0x%lx is outside the table, dropped\n",
                             (unsigned long)n);
                continue;
            }
            snprintf(def.messages[n], sizeof def.messages[n], "%s", items.text(i));
        }
    }
}

Refusal read_def_file(Definition &def, const char *buildId, bool verbose)
{
    if (verbose)
        tvPrintf("read_def_file:  BuildIdName: %s\n", buildId);
    snprintf(def.fileName, sizeof def.fileName, "vornel%.2s.def", buildId);
    if (Refusal r = parseDefText(def, def.fileName, verbose))
        return r;
    refillMessages(def, verbose);
    return Refusal();
}

void displaySelections(const ItemList &list, bool verbose)
{
    if (verbose)
        tvPrintf("displaySelections\n");
    tvPrintf(list.size() == 0 ? "List is empty\n" : "The Selections are:\n");
    for (size_t i = 0; i < list.size(); i++) {
        ItemKey k = list.key(i);
        if (k == KEY_SELECTION)
            tvPrintf("\n%s\n", list.value(i));
        else if (k == KEY_ATTRIBUTE)
            tvPrintf("     %s\n", list.value(i));
    }
}

std::string optionsText(const ItemList &list, const std::string &shown)
{
    const char *token = shown.c_str();
    const char *name = token[0] ? token + 1 : token;
    std::string out = textOf("\n   Options for:\n     %s are:\n", name);
    bool found = false, listed = false;
    for (size_t i = 0; i < list.size(); i++) {
        if (!sameText(list.value(i), name))
            continue;
        found = true;
        for (size_t j = i + 1; j < list.size() && !list.isSelection(j); j++) {
            if (list.key(j) == KEY_ATTRIBUTE) {
                out += textOf("      %s\n", list.value(j));
                listed = true;
            }
        }
    }
    if (!found)
        out += textOf("The selection %s was not found.\n", token);
    if (!listed)
        out += textOf("No attributes were found for the selection %s\n", token);
    return out;
}

// ---------------------------------------------------------------- lookups

Refusal numberOf(const ItemList &list, long item, const char *selection, Number &out)
{
    out = Number();
    if (item < 0)
        return Refusal();
    const char *v = list.value((size_t)item);
    if (strlen(v) > kNumberTextMax)
        return refuse(textOf("The value %s of %s in selection %s is longer than %u characters.\n", v,
                             list.text((size_t)item), selection, (unsigned)kNumberTextMax));
    out.present = v[0] != 0;
    out.value = readNumber(v);
    return Refusal();
}

Refusal locationOf(const ItemList &list, long item, const char *selection, std::string &out)
{
    out.clear();
    if (item < 0)
        return Refusal();
    const char *v = list.value((size_t)item);
    if (strlen(v) > kLocationTextMax)
        return refuse(textOf("The location %s of selection %s is longer than %u characters.\n", v, selection,
                             (unsigned)kLocationTextMax));
    out = v;
    return Refusal();
}

MergedPlace mergedPlace(const ItemList &items, const char *name)
{
    MergedPlace p;
    for (long sel = items.firstSelectionNamed(name); sel >= 0; sel = items.nextSelectionNamed((size_t)sel)) {
        long l = items.lastInBlock((size_t)sel, KEY_LOCATION);
        long m = items.lastInBlock((size_t)sel, KEY_MASK);
        long b = items.lastInBlock((size_t)sel, KEY_BYTE);
        if (l >= 0)
            p.location = l;
        if (m >= 0)
            p.mask = m;
        if (b >= 0)
            p.byte = b;
    }
    return p;
}

Refusal findSelection(const Definition &def, const char *name, SelectionPlace &place)
{
    const ItemList &items = def.items;
    place = SelectionPlace();
    MergedPlace merged = mergedPlace(items, name);
    Number mask, offset;
    Refusal r;
    if ((r = locationOf(items, merged.location, name, place.location)) ||
        (r = numberOf(items, merged.mask, name, mask)) || (r = numberOf(items, merged.byte, name, offset)))
        return r;
    if (place.location.empty() || !mask.present || !offset.present)
        return refuse(std::string(name) + " ", MSG_SELECTION_INCOMPLETE);
    place.mask = mask.value;
    place.offset = offset.value;
    return Refusal();
}

Refusal findAttribute(const Definition &def, size_t selection, const char *setting, const std::string &shown,
                      AttributeValue &out)
{
    Refusal r = findAttribute(def, selection, setting, out);
    if (r.message == MSG_SETTING_UNKNOWN)
        r.about = optionsText(def.items, shown);
    return r;
}

Refusal findAttribute(const Definition &def, size_t selection, const char *setting, AttributeValue &out)
{
    const ItemList &items = def.items;
    out = AttributeValue();
    const char *name = items.value(selection);
    Number value, mask, offset, companion;
    if (setting) {
        Refusal r;
        if ((r = numberOf(items, items.findInBlock(selection, setting), name, value)) ||
            (r = numberOf(items, items.lastInBlock(selection, KEY_MASK), name, mask)) ||
            (r = numberOf(items, items.lastInBlock(selection, KEY_BYTE), name, offset)) ||
            (r = numberOf(items, items.lastInBlock(selection, KEY_CBYTE), name, companion)) ||
            (r = locationOf(items, items.lastInBlock(selection, KEY_LOCATION), name, out.location)))
            return r;
    }
    if (!value.present || !mask.present || !offset.present)
        return refuse("", MSG_SETTING_UNKNOWN);
    out.value = value.value;
    out.mask = mask.value;
    out.offset = offset.value;
    out.companion = companion.value;
    return Refusal();
}

std::vector<CmosRange> passwordLocations(const Definition &def)
{
    std::vector<CmosRange> ranges;
    const ItemList &items = def.items;
    for (size_t k = 0; k < kCommandKindCount; k++) {
        const CommandKindRow &row = kCommandKinds[k];
        if (row.kind != CK_PASSWORD)
            continue;
        MergedPlace merged = mergedPlace(items, row.places[0]);
        long loc = merged.location, byte = merged.byte;
        if (loc < 0 || byte < 0 || !sameText(items.value((size_t)loc), "cmos"))
            continue;
        uint32_t first = readNumber(items.value((size_t)byte));
        if (first <= 0xFF)
            ranges.push_back({ first, first + 6 > 0xFF ? 0xFF : first + 6 });
    }
    return ranges;
}
