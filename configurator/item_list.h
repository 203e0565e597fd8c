// The item list: the (item text, value) pairs of the definition files in
// file order, with the index the evaluation looks them up by.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "line_pieces.h"

struct Item {
    uint32_t textAt;   // offset of the item text in the text store
    uint32_t valueAt;  // offset of the value in the text store
    uint32_t block;    // head number of the block that holds it (a head: its own)
};

// Kinds of item text the program looks for.
enum ItemKey { KEY_OTHER, KEY_SELECTION, KEY_ATTRIBUTE, KEY_LOCATION, KEY_MASK, KEY_BYTE,
               KEY_CBYTE, KEY_MODVALUE, KEY_COUNT };

// Whether the first 4 or 8 characters of text, with 0x20 set in each, are
// those of `word` (lower case letters): only 'x' and 'X' give 'x' that way.
inline bool itemKeyIs4(const char *text, const char *word)
{
    uint32_t a, b;
    memcpy(&a, text, 4);
    memcpy(&b, word, 4);
    return (a | 0x20202020u) == b;
}

inline bool itemKeyIs8(const char *text, const char *word)
{
    uint64_t a, b;
    memcpy(&a, text, 8);
    memcpy(&b, word, 8);
    return (a | 0x2020202020202020u) == b;
}

// Each keyword has a length of its own but two pairs, so most texts are
// told apart by their length alone.
inline ItemKey itemKey(const char *text, size_t length)
{
    switch (length) {
    case 4:
        return itemKeyIs4(text, "mask") ? KEY_MASK : itemKeyIs4(text, "byte") ? KEY_BYTE : KEY_OTHER;
    case 5:
        return itemKeyIs4(text, "cbyt") && (text[4] | 0x20) == 'e' ? KEY_CBYTE : KEY_OTHER;
    case 8:
        return itemKeyIs8(text, "location") ? KEY_LOCATION : itemKeyIs8(text, "modvalue") ? KEY_MODVALUE : KEY_OTHER;
    case 9:
        return itemKeyIs8(text, "selectio") && (text[8] | 0x20) == 'n'   ? KEY_SELECTION
               : itemKeyIs8(text, "attribut") && (text[8] | 0x20) == 'e' ? KEY_ATTRIBUTE
                                                                  : KEY_OTHER;
    }
    return KEY_OTHER;
}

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
    // append for texts that lie in the store already, each with its zero
    // after it: at offsets `textAt` and `valueAt`, as readText's lines
    // leave them.
    bool appendKept(uint32_t textAt, size_t textLength, uint32_t valueAt, size_t valueLength)
    {
        // Most lines add an item to a short block, which no table indexes.
        ItemKey key = itemKey(&store_[textAt], textLength);
        if (key != KEY_SELECTION && !heads_.empty() && heads_.back().end - heads_.back().item <= kWalkedBlock &&
            items_.size() < items_.capacity() && keys_.size() < keys_.capacity()) {
            keys_.push_back((uint8_t)key);
            items_.push_back({ textAt, valueAt, (uint32_t)heads_.size() - 1 });
            heads_.back().end++;
            return true;
        }
        return appendIndexed(textAt, textLength, valueAt, valueLength, key);
    }
    // Where the text a pointer from readText points to lies in the store.
    uint32_t offsetOf(const char *inStore) const { return (uint32_t)(inStore - store_.data()); }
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
    bool appendIndexed(uint32_t textAt, size_t textLength, uint32_t valueAt, size_t valueLength, ItemKey key);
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
    TextBytes store_;  // grown by steps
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
