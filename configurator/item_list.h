// The item list: the (item text, value) pairs of the definition files in
// file order, with the index the evaluation looks them up by.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct Item {
    uint32_t textAt;   // offset of the item text in the text store
    uint32_t valueAt;  // offset of the value in the text store
    uint32_t block;    // head number of the block that holds it (a head: its own)
};

// Kinds of item text the program looks for.
enum ItemKey { KEY_OTHER, KEY_SELECTION, KEY_ATTRIBUTE, KEY_LOCATION, KEY_MASK, KEY_BYTE,
               KEY_CBYTE, KEY_MODVALUE, KEY_COUNT };

// The ordered (item text, value) list with an index that is kept up to date
// as items are appended: a block lookup by text (a table for blocks too long
// to walk) and the chain of selections of each name. Item 0 always heads a block of its own, whatever its text,
// since the evaluation looks at it first.
class ItemList {
public:
    size_t size() const { return items_.size(); }
    const char *text(size_t i) const { return &store_[items_[i].textAt]; }
    const char *value(size_t i) const { return &store_[items_[i].valueAt]; }
    bool isSelection(size_t i) const { return keys_[i] == KEY_SELECTION; }
    // Blocks: item 0's and one per selection item after it.
    size_t blockCount() const { return heads_.size(); }
    // The keyword the item's text is, if any.
    ItemKey key(size_t i) const { return (ItemKey)keys_[i]; }

    // Appends one pair; false when memory ran out. The texts need no
    // terminating zero when their lengths are given; a text that lies in
    // the store with a zero after it (see readText) stays where it is.
    bool append(const char *text, const char *value);
    bool append(const char *text, size_t textLength, const char *value, size_t valueLength);
    // Reads definition file `name` straight into the store (as
    // readWholeText does), so that its lines' items can keep their texts
    // there: *text is where it begins, writable, and the store does not move
    // while the items of its lines are appended. False with errno set when
    // the file cannot be opened.
    bool readText(const char *name, char **text, size_t *length);
    // Room for the items of a definition file of `bytes` bytes, so that
    // reading it seldom grows the list.
    void reserveFor(size_t bytes);

    // Index of the last item after `head` and before the next selection
    // whose text equals `text` (any letter case), or -1. `head` is item 0
    // or a selection item.
    long findInBlock(size_t head, const char *text) const;
    // findInBlock for `text` and for every keyword at once: last[k] for
    // keyword k, last[KEY_OTHER] for `text` (-1 where there is none).
    void findAllInBlock(size_t head, const char *text, long last[KEY_COUNT]) const;
    // First "selection" item whose value equals `name`, or -1; then the
    // next selection of the same name after selection item `sel`, or -1.
    long firstSelectionNamed(const char *name) const;
    long nextSelectionNamed(size_t sel) const;
    // The evaluation's walk: item 0, then the selections, first match.
    long evaluationMatch(const char *name) const;
    // Items after `head` up to the next selection: [head + 1, blockEnd).
    size_t blockEnd(size_t head) const;

    void clear();

    // Blocks of up to this many items are walked; longer ones are looked up
    // in the table.
    static constexpr uint32_t kWalkedBlock = 24;

private:
    struct Head {
        uint32_t item;
        uint32_t end;       // one past the block's last item
        int32_t nextSame;   // next selection head of the same name
        int32_t lastSame;   // on the first of a name: the last one so far
    };
    uint32_t keepText(const char *s, size_t n);
    long selectionNamed(const char *name, size_t n) const;
    static uint32_t slotHash(uint32_t block, const char *s, size_t n);
    bool sameKey(uint32_t at, const char *t, size_t n) const;
    void rehash(bool blocks, size_t slots);
    void growTable(bool blocks, size_t entries);
    void putBlockSlot(uint32_t itemIndex, size_t textLength);
    void putBlockItems(const Head &h);
    bool putNameSlot(uint32_t headIndex, size_t valueLength);

    std::vector<Item> items_;
    std::vector<uint8_t> keys_;  // ItemKey of each item's text
    std::vector<char> store_;  // grown by steps
    std::vector<Head> heads_;
    // Open addressing, -1 empty. blockTable_ holds item indices keyed by
    // (block, text), for the long blocks only; nameTable_ holds head
    // numbers keyed by selection name.
    std::vector<int32_t> blockTable_;
    size_t blockUsed_ = 0;
    std::vector<int32_t> nameTable_;
    size_t nameUsed_ = 0;
};

ItemKey itemKey(const char *text);
ItemKey itemKey(const char *text, size_t length);
