// Definition files: what they hold once read (the item list and the
// message table), the listings, and the two lookups of the evaluation.
#pragma once

#include <stdint.h>

#include <vector>

#include "item_list.h"
#include "tv_common.h"

// The numbered messages the configurator posts itself; kesta's exit codes
// (1 to 12) are posted by their own number.
//
// The programs' own texts, these messages, the usage pages and the
// diagnostics, are kept to the letter on purpose, odd spelling and spacing
// included: scripts at the sites read them. Neither correct them nor copy
// their style into new text.
enum Message : int {
    MSG_NO_BIOS_ID = 10,          // the BIOS version could not be read
    MSG_UPDATE_REFUSED = 12,      // kesta's once-per-boot update failed
    MSG_SELECTION_INCOMPLETE = 25,
    MSG_BOOT_FIRST_DEVICE = 34,
    MSG_BOOT_SECOND_DEVICE = 35,
    MSG_BOOT_THIRD_DEVICE = 36,
    MSG_BOOT_FOURTH_DEVICE = 37,
    MSG_SETTING_UNKNOWN = 39,
    MSG_NOT_DEFINED_IN = 41,      // a prefix: the file name follows
    MSG_NOT_WRITABLE = 44,
    MSG_CHECK_NAME = 45,
    MSG_BOOT_FIFTH_DEVICE = 47,
    MSG_BOOT_SIXTH_DEVICE = 48,
    MSG_BOOT_SEVENTH_DEVICE = 49,
    MSG_BOOT_EIGHTH_DEVICE = 50,
};
constexpr int kKestaCodeCount = 12;  // kesta's codes 1..12
// Every number above, for the sample file's self-check.
constexpr Message kPostedMessages[] = {
    MSG_NO_BIOS_ID,         MSG_UPDATE_REFUSED,     MSG_SELECTION_INCOMPLETE, MSG_BOOT_FIRST_DEVICE,
    MSG_BOOT_SECOND_DEVICE, MSG_BOOT_THIRD_DEVICE,  MSG_BOOT_FOURTH_DEVICE,   MSG_SETTING_UNKNOWN,
    MSG_NOT_DEFINED_IN,     MSG_NOT_WRITABLE,       MSG_CHECK_NAME,           MSG_BOOT_FIFTH_DEVICE,
    MSG_BOOT_SIXTH_DEVICE,  MSG_BOOT_SEVENTH_DEVICE, MSG_BOOT_EIGHTH_DEVICE,
};

// One or more definition files read into one list, later files' messages
// replacing earlier ones of the same number.
struct Definition {
    ItemList items;
    char messages[kMessageCount][kMessageMax + 1] = {};
    char fileName[kDefNameMax + 1] = "";  // the last one read
};

// Ends the run with message `n` of the definition (-1: no message).
[[noreturn]] void postMessageAndExit(const Definition &def, int64_t n);

void insert(ItemList &list, const char *text, const char *value, bool verbose);
// The same with the texts' lengths, which need no terminating zero then.
void insert(ItemList &list, const char *text, size_t textLength, const char *value, size_t valueLength,
            bool verbose);
void parseDefText(Definition &def, const char *name, bool verbose);
void refillMessages(Definition &def, bool verbose);
// vornel<id>.def appended to the definition, and its messages taken in.
void read_def_file(Definition &def, const char *buildId, bool verbose);
void displaySelections(const ItemList &list, bool verbose);
void showOptions(const ItemList &list, const char *const *tokens, int count, int position);

struct SelectionPlace {
    char location[kLocationTextMax + 1];
    uint32_t mask;
    uint32_t offset;
};
struct AttributeValue {
    char location[kLocationTextMax + 1];
    uint32_t value;
    uint32_t mask;
    uint32_t offset;
    uint32_t companion;
};
// The value of `item` as a number text ("" for -1); a text longer than the
// lookups' 31 characters ends the run.
const char *numberTextOf(const ItemList &list, long item, const char *selection);
// Items of a selection's location, mask and byte looked up by name (-1 when
// absent), later blocks of the same name winning. Never ends the run.
struct MergedPlace {
    long location = -1, mask = -1, byte = -1;
};
MergedPlace mergedPlace(const ItemList &items, const char *name);
SelectionPlace findSelection(const Definition &def, const char *name);

// CMOS offsets [first, last] of the password selections (the stored
// administrator form and the user codes, 7 bytes each); a selection the
// definition lacks or places outside CMOS gives none. Never ends the run.
struct CmosRange {
    uint32_t first, last;
};
std::vector<CmosRange> passwordLocations(const Definition &def);
AttributeValue findAttribute(const Definition &def, size_t selection, const char *const *tokens, int count,
                             int position);
