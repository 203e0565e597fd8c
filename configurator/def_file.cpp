// Definition files: reading them into the item list, the message table,
// the two listings and the two lookups of the evaluation.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "tarvex.h"

ItemList g_items;
char g_messages[kMessageCount][kMessageMax + 1];
char g_defFileName[kDefNameMax + 1];

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        return (c | 0x20) - 'a' + 10;
    return -1;
}

uint32_t readNumber(const char *text)
{
    if (strlen(text) < 3)
        return 0;
    uint32_t v = 0;
    for (const char *p = text + 2; hexDigit(*p) >= 0; p++) {
        uint32_t d = (uint32_t)hexDigit(*p);
        // Saturates like strtoul with a 32-bit long.
        if (v > (0xFFFFFFFFu - d) / 16u)
            return 0xFFFFFFFFu;
        v = v * 16u + d;
    }
    return v;
}

void insert(ItemList &list, const char *text, const char *value)
{
    if (g_verbose)
        tvPrintf("insert: sPtr: %p, item: %s, value: %s\n", (const void *)&list, text, value);
    if (!list.append(text, value)) {
        tvPrintf("QUELLON: memory allocation failed");
        tarvexExit(1);
    }
}

// Windows reads text files with "\r\n" turned into "\n"; do the same here so
// that a file behaves alike on both builds.
void normaliseLineEnd(char *piece)
{
    size_t n = strlen(piece);
    if (n >= 2 && piece[n - 2] == '\r' && piece[n - 1] == '\n') {
        piece[n - 2] = '\n';
        piece[n - 1] = 0;
    }
}

static bool isWordBreak(char c) { return c == ' ' || c == ',' || c == '\n'; }

void parseDefText(const char *name)
{
    if (g_verbose)
        tvPrintf("parseDefText: %s \n", name);
    FILE *f = fopen(name, "r");
    if (!f) {
        tvPrintf("Definition file %s failed to open. %s\n", name, strerror(errno));
        tarvexExit(1);
    }
    char piece[kItemTextMax + 1];
    char lastValue[kItemTextMax + 1] = "";
    while (fgets(piece, (int)sizeof piece, f)) {
        normaliseLineEnd(piece);
        if (strlen(piece) < 4)
            continue;
        char *p = piece;
        while (*p == '=')
            p++;
        if (*p == 0)
            continue;
        char *text = p;
        char *eq = strchr(p, '=');
        char *rest = NULL;
        if (eq) {
            *eq = 0;
            rest = eq + 1;
        }
        if (rest) {
            while (*rest && isWordBreak(*rest))
                rest++;
            if (*rest) {
                char *end = rest;
                while (*end && !isWordBreak(*end))
                    end++;
                *end = 0;
                strcpy(lastValue, rest);
            }
        }
        insert(g_items, text, lastValue);
    }
    fclose(f);
}

void refillMessages(void)
{
    for (long sel = g_items.firstSelectionNamed("errormessage"); sel >= 0;
         sel = g_items.nextSelectionNamed((size_t)sel)) {
        size_t end = g_items.blockEnd((size_t)sel);
        for (size_t i = (size_t)sel + 1; i < end; i++) {
            uint32_t n = readNumber(g_items.value(i));
            if (n >= (uint32_t)kMessageCount) {
                // The table has 100 entries; an entry beyond it cannot be posted.
                if (g_verbose)
                    tvPrintf("read_def_file: message number 0x%lx is outside the table, dropped\n",
                             (unsigned long)n);
                continue;
            }
            snprintf(g_messages[n], sizeof g_messages[n], "%s", g_items.text(i));
        }
    }
}

void read_def_file(const char *buildId)
{
    if (g_verbose)
        tvPrintf("read_def_file:  BuildIdName: %s\n", buildId);
    snprintf(g_defFileName, sizeof g_defFileName, "vornel%.2s.def", buildId);
    parseDefText(g_defFileName);
    refillMessages();
}

void displaySelections(const ItemList &list)
{
    if (g_verbose)
        tvPrintf("displaySelections\n");
    tvPrintf(list.size() == 0 ? "List is empty\n" : "The Selections are:\n");
    for (size_t i = 0; i < list.size(); i++) {
        ItemKey k = itemKey(list.text(i));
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
    const char *token = position < count ? shownToken(tokens, position) : "";
    const char *name = token[0] ? token + 1 : token;
    tvPrintf("\n   Options for:\n");
    tvPrintf("     %s are:\n", name);
    bool found = false, listed = false;
    for (size_t i = 0; i < list.size(); i++) {
        if (!sameText(list.value(i), name))
            continue;
        found = true;
        for (size_t j = i + 1; j < list.size(); j++) {
            ItemKey k = itemKey(list.text(j));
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
const char *numberTextOf(long item, const char *selection)
{
    if (item < 0)
        return "";
    const char *v = g_items.value((size_t)item);
    if (strlen(v) > kNumberTextMax) {
        tvPrintf("The value %s of %s in selection %s is longer than %u characters.\n", v,
                 g_items.text((size_t)item), selection, (unsigned)kNumberTextMax);
        tarvexExit(1);
    }
    return v;
}

static void copyLocation(char *to, long item, const char *selection)
{
    to[0] = 0;
    if (item < 0)
        return;
    const char *v = g_items.value((size_t)item);
    if (strlen(v) > kLocationTextMax) {
        tvPrintf("The location %s of selection %s is longer than %u characters.\n", v, selection,
                 (unsigned)kLocationTextMax);
        tarvexExit(1);
    }
    strcpy(to, v);
}

SelectionPlace findSelection(const char *name)
{
    SelectionPlace place = {};
    long loc = -1, mask = -1, byte = -1;
    for (long sel = g_items.firstSelectionNamed(name); sel >= 0;
         sel = g_items.nextSelectionNamed((size_t)sel)) {
        long l = g_items.findInBlock((size_t)sel, "location");
        long m = g_items.findInBlock((size_t)sel, "mask");
        long b = g_items.findInBlock((size_t)sel, "byte");
        if (l >= 0)
            loc = l;
        if (m >= 0)
            mask = m;
        if (b >= 0)
            byte = b;
    }
    copyLocation(place.location, loc, name);
    const char *maskText = numberTextOf(mask, name);
    const char *byteText = numberTextOf(byte, name);
    if (!place.location[0] || !maskText[0] || !byteText[0]) {
        tvPrintf("%s ", name);
        postMessageAndExit(25);
    }
    place.mask = readNumber(maskText);
    place.offset = readNumber(byteText);
    return place;
}

AttributeValue findAttribute(size_t selection, const char *const *tokens, int count, int position)
{
    AttributeValue a = {};
    const char *name = g_items.value(selection);
    const char *settingText = "", *maskText = "", *byteText = "", *companionText = "";
    if (position + 1 < count) {
        settingText = numberTextOf(g_items.findInBlock(selection, tokens[position + 1]), name);
        maskText = numberTextOf(g_items.findInBlock(selection, "mask"), name);
        byteText = numberTextOf(g_items.findInBlock(selection, "byte"), name);
        companionText = numberTextOf(g_items.findInBlock(selection, "cbyte"), name);
        copyLocation(a.location, g_items.findInBlock(selection, "location"), name);
    }
    if (!settingText[0] || !maskText[0] || !byteText[0]) {
        showOptions(g_items, tokens, count, position);
        postMessageAndExit(39);
    }
    a.value = readNumber(settingText);
    a.mask = readNumber(maskText);
    a.offset = readNumber(byteText);
    a.companion = readNumber(companionText);
    return a;
}
