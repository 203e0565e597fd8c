// tarvex-query's reading of a CMOS data file: what each selection of the
// definition currently holds, as the words the evaluation would write, the
// listing made of them, and the drift between two states.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "command_kinds.h"
#include "data_file.h"
#include "def_file.h"

struct QueryWord {
    const char *text;  // in the item list's store
    uint32_t value;
};

// A selection's words, in the word store of its QueryDefinition.
class QueryWords {
public:
    QueryWords() = default;
    QueryWords(QueryWord *first, size_t count) : first_(first), count_(count) {}
    QueryWord *begin() const { return first_; }
    QueryWord *end() const { return first_ + count_; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    QueryWord &operator[](size_t i) const { return first_[i]; }

private:
    QueryWord *first_ = nullptr;
    size_t count_ = 0;
};

// One selection the listing can read, found once per definition.
struct QuerySelection {
    const char *name;
    const CommandKindRow *row = NULL;  // its kind and the steps that read it
    uint32_t offset = 0;     // CMOS image, EEPROM block or boot-sequence block
    uint32_t mask = 0;
    uint32_t companion = 0;  // EEPROM selections: CMOS companion offset, 0 for none
    QueryWords words;
};

// Bits of the diskette command, which writes two selections from one word.
struct DisketteSelections {
    long fdd = -1, equipment = -1;  // indexes into QueryDefinition::selections
};

struct QueryDefinition {
    std::vector<QuerySelection> selections;  // definition-file order
    DisketteSelections diskette;
    // CMOS bytes of the password selections: never read, never shown.
    bool passwordByte[256] = {};
    // Every selection's words, one item at most each: sized once, so that
    // the selections' words never move. Moved with the definition, never
    // copied.
    std::vector<QueryWord> wordStore;

    QueryDefinition() = default;
    QueryDefinition(QueryDefinition &&) = default;
    QueryDefinition &operator=(QueryDefinition &&) = default;
    QueryDefinition(const QueryDefinition &) = delete;
    QueryDefinition &operator=(const QueryDefinition &) = delete;
};

// The selections of `def` the listing covers. A selection that cannot be
// read (incomplete, outside its block, on password bytes) is named on
// `complaints`, one line each; password and command selections are left
// out without a word.
QueryDefinition describeSelections(const Definition &def, std::vector<std::string> &complaints);

// What one selection holds in one state of the buffers.
struct QueryReading {
    bool readable = false;   // false: an EEPROM selection without an EEPROM block
    bool matched = false;    // a word (or, for boot sequences, a first device) matches
    uint32_t raw = 0;        // the field under the mask; alarm: the packed digits
    bool wide = false;       // a 16-bit field
    uint8_t entries[8] = {};  // boot sequences
    std::vector<std::string> words;  // one word, or the devices in order
    std::string setting() const;     // the words joined by blanks
    std::string rawText() const;     // "0x.." or the eight entries
};

std::vector<QueryReading> readSelections(const QueryDefinition &qd, const CmosBuffers &buf);

// The control-file lines of the listing, in definition-file order, on
// `unmatched` the "name: no setting matches 0x.." lines, and on `notCarried`
// the boot-sequence entries a replay would not set.
struct Listing {
    std::vector<std::string> lines;
    std::vector<std::string> unmatched;
    std::vector<std::string> notCarried;
    int tokens = 0;
};
Listing makeListing(const QueryDefinition &qd, const std::vector<QueryReading> &now, const CmosBuffers &buf);

// One selection (or loose bits) that a control file would change.
struct Drift {
    std::string name;
    std::string current, wanted;
};
std::vector<Drift> compareStates(const QueryDefinition &qd, const CmosBuffers &now, const CmosBuffers &wanted);

// The tokens the evaluation would see with every password command that
// `items` accepts taken out with its value, walked as the evaluation walks
// them; `passedOver` counts the commands taken out. A password command the
// definition lacks stays, so that the evaluation refuses it as tarvex does.
std::vector<const char *> withoutPasswordCommands(const ItemList &items, int count, const char *const *tokens,
                                                  int &passedOver);
