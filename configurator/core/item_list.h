// The item list: the (item text, value) pairs of the definition files in
// file order, cut into blocks, with one index: the selections by their
// folded name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Kinds of item text the program looks for.
enum ItemKey { KEY_OTHER, KEY_SELECTION, KEY_ATTRIBUTE, KEY_LOCATION, KEY_MASK, KEY_BYTE,
               KEY_CBYTE, KEY_MODVALUE, KEY_COUNT };

// The keyword of each key, as the lookups name it (any letter case in a
// file): the one table of them.
extern const char *const kKeywords[KEY_COUNT];
// The keyword `text` (of `length` characters) is, any letter case, or
// KEY_OTHER.
ItemKey itemKey(const char *text, size_t length);

// Item 0 always heads a block of its own, whatever its text, since the
// evaluation looks at it first; every selection item after it heads the
// next. The texts lie in the list's own text store, one after another, so
// that a list of many short lines stays small; text() and value() are
// valid until the next append.
class ItemList {
public:
    size_t size() const { return items_.size(); }
    const char *text(size_t i) const { return texts_.c_str() + items_[i].text; }
    const char *value(size_t i) const { return texts_.c_str() + items_[i].value; }
    ItemKey key(size_t i) const { return items_[i].key; }
    bool isSelection(size_t i) const { return items_[i].key == KEY_SELECTION; }
    // Blocks: item 0's and one per selection item after it.
    size_t blockCount() const { return blockEnds_.size(); }

    // Appends one pair (texts of the given lengths, or up to their zero),
    // copied; neither may lie in the list itself. Memory running out
    // throws std::bad_alloc.
    void append(const char *text, const char *value);
    void append(const char *text, size_t textLength, const char *value, size_t valueLength);

    // Index of the last item after `head` and before the next selection
    // whose text equals `text` (any letter case), or -1. `head` is item 0
    // or a selection item.
    long findInBlock(size_t head, const char *text) const;
    // The same for the keyword `key` (any letter case in the file).
    long lastInBlock(size_t head, ItemKey key) const;
    // First "selection" item whose value equals `name` (any letter case),
    // or -1; then the next selection of the same name after selection item
    // `sel`, or -1.
    long firstSelectionNamed(const char *name) const;
    long nextSelectionNamed(size_t sel) const;
    // The evaluation's walk: item 0, then the selections, first match.
    long evaluationMatch(const char *name) const;
    // Items after `head` up to the next selection: [head + 1, blockEnd).
    size_t blockEnd(size_t head) const { return blockEnds_[items_[head].block]; }

    // Room for `more` items: reading a file of n bytes adds n / 4 at most
    // (an item's line holds four characters or more).
    void reserve(size_t more) { items_.reserve(items_.size() + more); }

    void clear();

private:
    struct Item {
        uint32_t text, value;  // offsets into texts_, each text ended by a zero
        uint32_t block;        // the block that holds it: item 0's is 0, then one per selection
        int32_t nextSame;      // a selection: the next selection of its name, -1 for none
        ItemKey key;
    };
    std::string texts_;
    std::vector<Item> items_;
    std::vector<size_t> blockEnds_;  // one past each block's last item
    // Folded selection name -> its first and last selection items; the
    // ones between follow Item::nextSame.
    std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> selections_;
};
