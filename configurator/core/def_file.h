// Definition files: what they hold once read (the item list and the
// message table), the listings, and the lookups the evaluation and the
// readings share. Every lookup gives its value or a refusal; none ends a run.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "item_list.h"
#include "tv_common.h"

// The numbered messages the configurator posts itself; kesta's exit codes
// are posted by their own number.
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

// What posting message `n` prints: its text, or the line that says it has
// none, and for a refused update the likely cause.
std::string messageText(const Definition &def, int64_t n);

// Appends definition file `name` to the list (its messages not yet taken
// in); refused when it cannot be read.
Refusal parseDefText(Definition &def, const char *name, bool verbose);
void refillMessages(Definition &def, bool verbose);
// vornel<id>.def appended to the definition, and its messages taken in.
Refusal read_def_file(Definition &def, const char *buildId, bool verbose);
void displaySelections(const ItemList &list, bool verbose);
// The "Options for" lines shown before message 39 and the boot messages:
// the attributes of every selection of the command's name. `shown` is the
// command as it may be shown (see shownToken), '/' included.
std::string optionsText(const ItemList &list, const std::string &shown);

// ---------------------------------------------------------------- lookups

// A number of the definition: `present` when its item is there with a
// text that is not empty.
struct Number {
    bool present = false;
    uint32_t value = 0;
};
// The value of `item` (-1: none) as a number; a text longer than the
// lookups' 31 characters is refused, since a cut number is another number.
// `selection` names it in the refusal.
Refusal numberOf(const ItemList &list, long item, const char *selection, Number &out);
// The value of `item` as a location ("" for -1); longer than 15
// characters is refused.
Refusal locationOf(const ItemList &list, long item, const char *selection, std::string &out);

struct SelectionPlace {
    std::string location;
    uint32_t mask = 0;
    uint32_t offset = 0;
};
struct AttributeValue {
    std::string location;
    uint32_t value = 0;
    uint32_t mask = 0;
    uint32_t offset = 0;
    uint32_t companion = 0;
};
// Items of a selection's location, mask and byte looked up by name (-1 when
// absent), later blocks of the same name winning.
struct MergedPlace {
    long location = -1, mask = -1, byte = -1;
};
MergedPlace mergedPlace(const ItemList &items, const char *name);
// The location, mask and byte of selection `name`; refused (message 25)
// when one is missing.
Refusal findSelection(const Definition &def, const char *name, SelectionPlace &place);
// The value of setting `setting` of `selection` (an item index) with the
// mask, byte, companion byte and location of its block; refused (message
// 39, with nothing before it) without setting, mask or byte. `setting`
// NULL: none was given.
Refusal findAttribute(const Definition &def, size_t selection, const char *setting, AttributeValue &out);
// The same, message 39 after the options of the command `shown`.
Refusal findAttribute(const Definition &def, size_t selection, const char *setting, const std::string &shown,
                      AttributeValue &out);

// CMOS offsets [first, last] of the password selections (the stored
// administrator form and the user codes, 7 bytes each); a selection the
// definition lacks or places outside CMOS gives none.
struct CmosRange {
    uint32_t first, last;
};
std::vector<CmosRange> passwordLocations(const Definition &def);
