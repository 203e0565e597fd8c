// tarvex-query's reading of a CMOS data file: what each selection of the
// definition currently holds, as the words the evaluation would write, the
// listing made of them, and the drift between two states.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>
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

// The words of one reading: at most a boot sequence's eight devices, each in
// the item list's store, but for a word the reading makes itself (an
// alarm's digits), which it keeps inside it. No allocation: a listing reads
// every selection.
class ReadingWords {
public:
    static const size_t kMost = 8;
    ReadingWords() = default;
    ReadingWords(const ReadingWords &o) { *this = o; }
    ReadingWords &operator=(const ReadingWords &o)
    {
        memcpy(text_, o.text_, sizeof text_);
        memcpy(ownText_, o.ownText_, sizeof ownText_);
        count_ = o.count_;
        own_ = o.own_;
        if (own_ >= 0)
            text_[own_] = ownText_;
        return *this;
    }
    const char *const *begin() const { return text_; }
    const char *const *end() const { return text_ + count_; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const char *operator[](size_t i) const { return text_[i]; }
    void clear() { count_ = 0, own_ = -1; }
    void add(const char *text)
    {
        if (count_ < kMost)
            text_[count_++] = text;
    }
    // A copy of `text`, its first kOwnMost characters; one such word at most.
    void addOwn(const char *text, size_t length)
    {
        if (count_ >= kMost || own_ >= 0)
            return;
        if (length > kOwnMost)
            length = kOwnMost;
        memcpy(ownText_, text, length);
        ownText_[length] = 0;
        own_ = (int8_t)count_;
        text_[count_++] = ownText_;
    }

private:
    static const size_t kOwnMost = 5;  // two digits, with room to spare
    const char *text_[kMost] = {};
    uint8_t count_ = 0;
    int8_t own_ = -1;  // the index of the word kept in ownText_, -1 for none
    char ownText_[kOwnMost + 1] = {};
};

// What one selection holds in one state of the buffers.
struct QueryReading {
    bool readable = false;   // false: an EEPROM selection without an EEPROM block
    bool matched = false;    // a word (or, for boot sequences, a first device) matches
    bool wide = false;       // a 16-bit field
    uint32_t raw = 0;        // the field under the mask; alarm: the packed digits
    uint8_t entries[8] = {};  // boot sequences
    ReadingWords words;              // one word, or the devices in order
    std::string setting() const;     // the words joined by blanks
    std::string rawText() const;     // "0x.." or the eight entries
};

// Reads one selection at a time, as readSelections reads them all.
class SelectionReader {
public:
    SelectionReader(const QueryDefinition &qd, const CmosBuffers &buf);
    // Into a fresh reading.
    void read(size_t k, QueryReading &r) const;

private:
    const QueryDefinition &qd_;
    const CmosBuffers &buf_;
    const char *diskette_;  // the word the diskette pair shows, or NULL
};

std::vector<QueryReading> readSelections(const QueryDefinition &qd, const CmosBuffers &buf);

// The control-file lines of the listing, in definition-file order, on
// `unmatched` the "name: no setting matches 0x.." lines, and on `notCarried`
// the boot-sequence entries a replay would not set.
class ListingLines {
public:
    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](size_t i) const
    {
        size_t from = i ? ends_[i - 1] + 1 : 0;
        return std::string_view(text_).substr(from, ends_[i] - from);
    }
    // Every line with its line end, as the listing is written.
    const std::string &text() const { return text_; }

private:
    friend class ListingWriter;
    std::string text_;
    std::vector<size_t> ends_;  // where each line's '\n' is in text_
};

struct Listing {
    ListingLines lines;
    std::vector<std::string> unmatched;
    std::vector<std::string> notCarried;
    int tokens = 0;
};
Listing makeListing(const QueryDefinition &qd, const std::vector<QueryReading> &now, const CmosBuffers &buf);
// The same, each selection read as it is listed: no reading is kept.
Listing makeListing(const QueryDefinition &qd, const CmosBuffers &buf);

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
