// The item list and its index. Lookups by (block, item text) and by
// selection name go through two open-addressing tables that grow with the
// list, so a run costs time in proportion to the definition files and the
// commands instead of one list walk per command.
#include <string.h>

#include <new>

#include "item_list.h"
#include "tv_common.h"

static inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

ItemKey itemKey(const char *text)
{
    static const struct { const char *word; ItemKey key; } words[] = {
        { "selection", KEY_SELECTION }, { "attribute", KEY_ATTRIBUTE }, { "location", KEY_LOCATION },
        { "mask", KEY_MASK },           { "byte", KEY_BYTE },           { "cbyte", KEY_CBYTE },
        { "ModValue", KEY_MODVALUE },
    };
    for (const auto &w : words)
        if (sameText(text, w.word))
            return w.key;
    return KEY_OTHER;
}

bool ItemList::isSelection(size_t i) const { return itemKey(text(i)) == KEY_SELECTION; }

uint32_t ItemList::storeText(const char *s)
{
    uint32_t at = (uint32_t)store_.size();
    size_t n = strlen(s);
    store_.insert(store_.end(), s, s + n + 1);
    return at;
}

uint32_t ItemList::slotHash(uint32_t block, const char *s) const
{
    uint32_t h = 2166136261u ^ (block * 16777619u);
    for (; *s; s++) {
        h ^= (uint8_t)lower(*s);
        h *= 16777619u;
    }
    return h;
}

void ItemList::rehash(bool blocks)
{
    std::vector<int32_t> &table = blocks ? blockTable_ : nameTable_;
    std::vector<int32_t> old;
    old.swap(table);
    table.assign(old.empty() ? 64 : old.size() * 2, -1);
    for (int32_t v : old) {
        if (v < 0)
            continue;
        uint32_t h = blocks ? slotHash(items_[(size_t)v].block, text((size_t)v))
                            : slotHash(0, value(heads_[(size_t)v].item));
        size_t mask = table.size() - 1;
        size_t at = h & mask;
        while (table[at] >= 0)
            at = (at + 1) & mask;
        table[at] = v;
    }
}

// A later item of the same text in the same block replaces the earlier one:
// the lookups take the last.
void ItemList::putBlockSlot(uint32_t itemIndex)
{
    if ((blockUsed_ + 1) * 2 > blockTable_.size())
        rehash(true);
    const Item &it = items_[itemIndex];
    const char *t = text(itemIndex);
    size_t mask = blockTable_.size() - 1;
    size_t at = slotHash(it.block, t) & mask;
    while (blockTable_[at] >= 0) {
        size_t other = (size_t)blockTable_[at];
        if (items_[other].block == it.block && sameText(text(other), t)) {
            blockTable_[at] = (int32_t)itemIndex;
            return;
        }
        at = (at + 1) & mask;
    }
    blockTable_[at] = (int32_t)itemIndex;
    blockUsed_++;
}

// Returns true when the head is the first selection of its name.
bool ItemList::putNameSlot(uint32_t headIndex)
{
    if ((nameUsed_ + 1) * 2 > nameTable_.size())
        rehash(false);
    const char *name = value(heads_[headIndex].item);
    size_t mask = nameTable_.size() - 1;
    size_t at = slotHash(0, name) & mask;
    while (nameTable_[at] >= 0) {
        Head &first = heads_[(size_t)nameTable_[at]];
        if (sameText(value(first.item), name)) {
            heads_[(size_t)first.lastSame].nextSame = (int32_t)headIndex;
            first.lastSame = (int32_t)headIndex;
            return false;
        }
        at = (at + 1) & mask;
    }
    nameTable_[at] = (int32_t)headIndex;
    nameUsed_++;
    return true;
}

bool ItemList::append(const char *t, const char *v)
{
    try {
        Item it;
        it.textAt = storeText(t);
        it.valueAt = storeText(v);
        uint32_t index = (uint32_t)items_.size();
        bool selection = itemKey(t) == KEY_SELECTION;
        if (index == 0 || selection) {
            it.block = (uint32_t)heads_.size();
            Head h = { index, index + 1, -1, (int32_t)heads_.size() };
            heads_.push_back(h);
            items_.push_back(it);
            if (selection)
                putNameSlot(it.block);
        } else {
            it.block = (uint32_t)heads_.size() - 1;
            items_.push_back(it);
            heads_.back().end = index + 1;
            putBlockSlot(index);
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

long ItemList::findInBlock(size_t head, const char *t) const
{
    if (head >= items_.size() || blockTable_.empty())
        return -1;
    uint32_t block = items_[head].block;
    size_t mask = blockTable_.size() - 1;
    size_t at = slotHash(block, t) & mask;
    while (blockTable_[at] >= 0) {
        size_t other = (size_t)blockTable_[at];
        if (items_[other].block == block && sameText(text(other), t))
            return (long)other;
        at = (at + 1) & mask;
    }
    return -1;
}

long ItemList::firstSelectionNamed(const char *name) const
{
    if (nameTable_.empty())
        return -1;
    size_t mask = nameTable_.size() - 1;
    size_t at = slotHash(0, name) & mask;
    while (nameTable_[at] >= 0) {
        const Head &h = heads_[(size_t)nameTable_[at]];
        if (sameText(value(h.item), name))
            return (long)h.item;
        at = (at + 1) & mask;
    }
    return -1;
}

long ItemList::nextSelectionNamed(size_t sel) const
{
    int32_t next = heads_[items_[sel].block].nextSame;
    return next < 0 ? -1 : (long)heads_[(size_t)next].item;
}

long ItemList::evaluationMatch(const char *name) const
{
    if (items_.empty())
        return -1;
    if (sameText(value(0), name))
        return 0;
    return firstSelectionNamed(name);
}

size_t ItemList::blockEnd(size_t head) const { return heads_[items_[head].block].end; }

void ItemList::clear()
{
    items_.clear();
    store_.clear();
    heads_.clear();
    blockTable_.clear();
    blockUsed_ = 0;
    nameTable_.clear();
    nameUsed_ = 0;
}
