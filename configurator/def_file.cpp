// Definition files: reading them into the item list, the message table,
// the two listings and the two lookups of the evaluation.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "cmos_data_file.h"
#include "command_kinds.h"
#include "kesta_codes.h"
#include "def_file.h"
#include "evaluate.h"
#include "line_pieces.h"

void postMessageAndExit(const Definition &def, int64_t n)
{
    if (n == -1)
        tarvexExit(1);
    // The table has 100 entries; a number beyond it (a kesta code of its
    // own) has no text.
    const char *message = (n >= 0 && n < kMessageCount) ? def.messages[n] : "";
    if (strlen(message) < 2 && kestaCodeText(n))
        message = kestaCodeText(n);
    else if (strlen(message) < 2)
        tvPrintf("No error message for the assigned number, 0x%lx\n", (unsigned long)(uint32_t)n);
    tvPrintf("\n%s\n", message);
    if (n == MSG_UPDATE_REFUSED) {
        tvPrintf("\n     Probable cause: %s can only be run once\n", cmosfile::kCreatorPrefix);
        tvPrintf("     Probable fix:   reboot to run again\n");
    }
    tarvexExit(1);
}

void insert(ItemList &list, const char *text, size_t textLength, const char *value, size_t valueLength,
            bool verbose)
{
    if (verbose)
        tvPrintf("insert: sPtr: %p, item: %.*s, value: %.*s\n", (const void *)&list, (int)textLength, text,
                 (int)valueLength, value);
    if (!list.append(text, textLength, value, valueLength)) {
        tvPrintf("QUELLON: memory allocation failed");
        tarvexExit(1);
    }
}

void insert(ItemList &list, const char *text, const char *value, bool verbose)
{
    insert(list, text, strlen(text), value, strlen(value), verbose);
}

void parseDefText(Definition &def, const char *name, bool verbose)
{
    if (verbose)
        tvPrintf("parseDefText: %s \n", name);
    // Read into the item list's own store, where an item's texts stay when
    // a zero can be put after them in place: on the '=' after the text, on
    // the break after the value.
    ItemList &items = def.items;
    char *text;
    size_t length;
    if (!items.readText(name, &text, &length)) {
        tvPrintf("Definition file %s failed to open. %s\n", name, strerror(errno));
        tarvexExit(1);
    }
    items.reserveFor(length);
    LinePieces file(text, length);
    // The value a line without one takes: the last one seen, which stays
    // where it is; `kept` once it lies in the store with its zero.
    const char *lastValue = "";
    size_t lastLength = 0;
    bool kept = false;
    bool nuls = file.holdsNul();
    char *piece;
    size_t n;
    while (file.next(kItemTextMax, &piece, &n)) {
        // A line read stops at nothing but its line end, yet its text ends
        // at the first NUL byte.
        if (const char *nul = nuls ? (const char *)memchr(piece, 0, n) : NULL)
            n = (size_t)(nul - piece);
        if (n >= 2 && piece[n - 2] == '\r' && piece[n - 1] == '\n') {
            // "\r\n" read as "\n", as Windows text mode does.
            piece[n - 2] = '\n';
            n--;
        }
        if (n < 4)
            continue;
        char *p = piece, *end = piece + n;
        while (p < end && *p == '=')
            p++;
        if (p == end)
            continue;
        char *eq = (char *)memchr(p, '=', (size_t)(end - p));
        size_t textLength = (size_t)((eq ? eq : end) - p);
        if (eq) {
            char *word = eq + 1;
            while (word < end && isWordBreak(*word))
                word++;
            if (word < end) {
                char *wordEnd = word;
                while (wordEnd < end && !isWordBreak(*wordEnd))
                    wordEnd++;
                lastValue = word;
                lastLength = (size_t)(wordEnd - word);
                // A value that runs to the end of its piece is copied.
                kept = wordEnd < end;
                if (kept)
                    *wordEnd = 0;
            }
            *eq = 0;
            // The usual line: both texts stay where they are.
            if (kept && !verbose) {
                if (!items.appendKept(items.offsetOf(p), textLength, items.offsetOf(lastValue), lastLength)) {
                    tvPrintf("QUELLON: memory allocation failed");
                    tarvexExit(1);
                }
                continue;
            }
        }
        insert(items, p, textLength, lastValue, lastLength, verbose);
        // The value as kept, so that a copy is made once, not for every
        // line that carries it.
        lastValue = items.value(items.size() - 1);
        kept = true;
    }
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

void read_def_file(Definition &def, const char *buildId, bool verbose)
{
    if (verbose)
        tvPrintf("read_def_file:  BuildIdName: %s\n", buildId);
    snprintf(def.fileName, sizeof def.fileName, "vornel%.2s.def", buildId);
    parseDefText(def, def.fileName, verbose);
    refillMessages(def, verbose);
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

// Runs once at most, just before the run ends with a message, so a walk
// of the whole list costs nothing that matters.
void showOptions(const ItemList &list, const char *const *tokens, int count, int position)
{
    std::string shown = position < count ? shownToken(tokens, position) : std::string();
    const char *token = shown.c_str();
    const char *name = token[0] ? token + 1 : token;
    tvPrintf("\n   Options for:\n");
    tvPrintf("     %s are:\n", name);
    bool found = false, listed = false;
    for (size_t i = 0; i < list.size(); i++) {
        if (!sameText(list.value(i), name))
            continue;
        found = true;
        for (size_t j = i + 1; j < list.size(); j++) {
            ItemKey k = list.key(j);
            if (k == KEY_SELECTION)
                break;
            if (k == KEY_ATTRIBUTE) {
                tvPrintf("      %s\n", list.value(j));
                listed = true;
            }
        }
    }
    if (!found)
        tvPrintf("The selection %s was not found.\n", token);
    if (!listed)
        tvPrintf("No attributes were found for the selection %s\n", token);
}

// The lookups hold number texts in 32 bytes and locations in 16; a longer
// text is refused rather than cut, since a cut number is a different number.
const char *numberTextOf(const ItemList &list, long item, const char *selection)
{
    if (item < 0)
        return "";
    const char *v = list.value((size_t)item);
    if (strlen(v) > kNumberTextMax) {
        tvPrintf("The value %s of %s in selection %s is longer than %u characters.\n", v,
                 list.text((size_t)item), selection, (unsigned)kNumberTextMax);
        tarvexExit(1);
    }
    return v;
}

// numberTextOf and then readNumber; `present`: the text is not empty.
static uint32_t numberOf(const ItemList &list, long item, const char *selection, bool &present)
{
    const char *v = numberTextOf(list, item, selection);
    present = v[0] != 0;
    return readNumber(v);
}

static void copyLocation(const ItemList &list, char *to, long item, const char *selection)
{
    to[0] = 0;
    if (item < 0)
        return;
    const char *v = list.value((size_t)item);
    if (strlen(v) > kLocationTextMax) {
        tvPrintf("The location %s of selection %s is longer than %u characters.\n", v, selection,
                 (unsigned)kLocationTextMax);
        tarvexExit(1);
    }
    strcpy(to, v);
}

MergedPlace mergedPlace(const ItemList &items, const char *name)
{
    MergedPlace p;
    for (long sel = items.firstSelectionNamed(name); sel >= 0; sel = items.nextSelectionNamed((size_t)sel)) {
        long l = items.findInBlock((size_t)sel, "location"), m = items.findInBlock((size_t)sel, "mask"),
             b = items.findInBlock((size_t)sel, "byte");
        if (l >= 0)
            p.location = l;
        if (m >= 0)
            p.mask = m;
        if (b >= 0)
            p.byte = b;
    }
    return p;
}

SelectionPlace findSelection(const Definition &def, const char *name)
{
    const ItemList &items = def.items;
    SelectionPlace place = {};
    MergedPlace merged = mergedPlace(items, name);
    copyLocation(items, place.location, merged.location, name);
    bool haveMask, haveByte;
    uint32_t mask = numberOf(items, merged.mask, name, haveMask);
    uint32_t offset = numberOf(items, merged.byte, name, haveByte);
    if (!place.location[0] || !haveMask || !haveByte) {
        tvPrintf("%s ", name);
        postMessageAndExit(def, MSG_SELECTION_INCOMPLETE);
    }
    place.mask = mask;
    place.offset = offset;
    return place;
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

AttributeValue findAttribute(const Definition &def, size_t selection, const char *const *tokens, int count,
                             int position)
{
    const ItemList &items = def.items;
    AttributeValue a = {};
    const char *name = items.value(selection);
    bool haveSetting = false, haveMask = false, haveByte = false, haveCompanion;
    if (position + 1 < count) {
        long last[KEY_COUNT];
        items.findAllInBlock(selection, tokens[position + 1], last);
        a.value = numberOf(items, last[KEY_OTHER], name, haveSetting);
        a.mask = numberOf(items, last[KEY_MASK], name, haveMask);
        a.offset = numberOf(items, last[KEY_BYTE], name, haveByte);
        a.companion = numberOf(items, last[KEY_CBYTE], name, haveCompanion);
        copyLocation(items, a.location, last[KEY_LOCATION], name);
    }
    if (!haveSetting || !haveMask || !haveByte) {
        showOptions(items, tokens, count, position);
        postMessageAndExit(def, MSG_SETTING_UNKNOWN);
    }
    return a;
}
