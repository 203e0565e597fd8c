// The item list and its index. Lookups by selection name, and by (block,
// item text) in long blocks, go through two open-addressing tables that grow
// with the list, so a run costs time in proportion to the definition files
// and the commands instead of one list walk per command; a short block is
// walked, which costs less than keeping its items in a table.
#include <string.h>

#include <new>

#include "biosservice.h"
#include "item_list.h"
#include "line_pieces.h"
#include "tv_common.h"

static inline char lower(char c) { return biosLowerAscii(c); }


ItemKey itemKey(const char *text) { return itemKey(text, strlen(text)); }


// The offset of a text of the store's own (one with its zero after it),
// else of a copy; the store grows by whole steps, never by one text's worth.
uint32_t ItemList::keepText(const char *s, size_t n)
{
    uintptr_t base = (uintptr_t)store_.data(), sp = (uintptr_t)s;
    size_t size = store_.size();
    bool inside = base && sp >= base && sp < base + size;
    if (inside && sp + n < base + size && s[n] == 0)
        return (uint32_t)(sp - base);
    constexpr size_t kStep = 64 * 1024;
    if (store_.capacity() - size < n + 1) {
        // s may lie in the store: find it again after the move.
        store_.reserve(size + (size > kStep ? size : kStep) + n + 1);
        if (inside)
            s = store_.data() + (sp - base);
    }
    store_.resize(size + n + 1);
    memcpy(&store_[size], s, n);
    store_[size + n] = 0;
    return (uint32_t)size;
}

// Room for the copies that readText's items may take: a piece of a line
// needs at most its own length and two zeros, and only pieces of four
// characters or more make items.
static size_t copiesOfText(size_t n) { return n + n / 2 + 16; }

bool ItemList::readText(const char *name, char **text, size_t *length)
{
    size_t at = store_.size();
    if (!readWholeText(name, store_, copiesOfText))
        return false;
    *text = store_.data() + at;
    *length = store_.size() - at;
    return true;
}

// Room for `entries` without a rehash; the slot count stays a power of two.
void ItemList::growTable(bool blocks, size_t entries)
{
    size_t slots = 64;
    while (slots < entries * 2 + 2)
        slots *= 2;
    if (slots > (blocks ? blockTable_ : nameTable_).size())
        rehash(blocks, slots);
}

void ItemList::reserveFor(size_t bytes)
{
    // About twelve bytes a line; the texts themselves have their room from
    // readText.
    size_t lines = bytes / 12 + 16;
    try {
        items_.reserve(items_.size() + lines);
        keys_.reserve(keys_.size() + lines);
        heads_.reserve(heads_.size() + lines / 8);
        growTable(false, nameUsed_ + lines / 8);
    } catch (const std::bad_alloc &) {
        // Only a guess: the list grows as it needs.
    }
}

// Eight bytes at a time, 0x20 set in each: that folds letter case, so texts
// that sameText calls equal share a slot, and others at worst collide.
uint32_t ItemList::slotHash(uint32_t block, const char *s, size_t n)
{
    const uint64_t fold = 0x2020202020202020u, k = 0x9E3779B97F4A7C15u;
    uint64_t h = ((uint64_t)block + 1) * k ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, 8);
        h = (h ^ (w | fold)) * k;
        h ^= h >> 29;
    }
    // The last 0-7 bytes in two loads that may overlap.
    uint64_t tail = 0;
    size_t rest = n - i;
    if (rest >= 4) {
        uint32_t a, b;
        memcpy(&a, s + i, 4);
        memcpy(&b, s + n - 4, 4);
        tail = ((uint64_t)a << 32 | b) | fold;
    } else if (rest > 0) {
        tail = ((uint64_t)(uint8_t)s[i] << 16 | (uint64_t)(uint8_t)s[i + rest / 2] << 8 | (uint8_t)s[n - 1]) |
               0x202020u;
    }
    h = (h ^ tail) * k;
    return (uint32_t)(h >> 32);
}

// sameText for a text `t` of `n` characters, none of them zero, against
// the stored text at `at`: its length first where the store holds the byte
// that ends an equal text, then its bytes. The loop stops at a shorter
// stored text's end, which differs from t's character there.
bool ItemList::sameKey(uint32_t at, const char *t, size_t n) const
{
    const char *stored = &store_[at];
    if (at + n < store_.size()) {
        if (stored[n] != 0)
            return false;
        if (memcmp(stored, t, n) == 0)
            return true;
    }
    for (size_t i = 0; i < n; i++)
        if (stored[i] != t[i] && lower(stored[i]) != lower(t[i]))
            return false;
    return stored[n] == 0;
}

void ItemList::rehash(bool blocks, size_t slots)
{
    std::vector<int32_t> &table = blocks ? blockTable_ : nameTable_;
    std::vector<int32_t> old;
    old.swap(table);
    table.assign(slots, -1);
    for (int32_t v : old) {
        if (v < 0)
            continue;
        const char *key = blocks ? text((size_t)v) : value(heads_[(size_t)v].item);
        uint32_t h = slotHash(blocks ? items_[(size_t)v].block : 0, key, strlen(key));
        size_t mask = table.size() - 1;
        size_t at = h & mask;
        while (table[at] >= 0)
            at = (at + 1) & mask;
        table[at] = v;
    }
}

// A later item of the same text in the same block replaces the earlier one:
// the lookups take the last.
void ItemList::putBlockSlot(uint32_t itemIndex, size_t n)
{
    if ((blockUsed_ + 1) * 2 > blockTable_.size())
        rehash(true, blockTable_.empty() ? 64 : blockTable_.size() * 2);
    uint32_t block = items_[itemIndex].block;
    const char *t = text(itemIndex);
    size_t mask = blockTable_.size() - 1;
    size_t at = slotHash(block, t, n) & mask;
    while (blockTable_[at] >= 0) {
        size_t other = (size_t)blockTable_[at];
        if (items_[other].block == block && sameKey(items_[other].textAt, t, n)) {
            blockTable_[at] = (int32_t)itemIndex;
            return;
        }
        at = (at + 1) & mask;
    }
    blockTable_[at] = (int32_t)itemIndex;
    blockUsed_++;
}

// Returns true when the head is the first selection of its name.
bool ItemList::putNameSlot(uint32_t headIndex, size_t n)
{
    if ((nameUsed_ + 1) * 2 > nameTable_.size())
        rehash(false, nameTable_.empty() ? 64 : nameTable_.size() * 2);
    const char *name = value(heads_[headIndex].item);
    size_t mask = nameTable_.size() - 1;
    size_t at = slotHash(0, name, n) & mask;
    while (nameTable_[at] >= 0) {
        Head &first = heads_[(size_t)nameTable_[at]];
        if (sameKey(items_[first.item].valueAt, name, n)) {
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

void ItemList::putBlockItems(const Head &h)
{
    for (uint32_t i = h.item + 1; i < h.end; i++)
        putBlockSlot(i, strlen(text(i)));
}

bool ItemList::append(const char *t, const char *v) { return append(t, strlen(t), v, strlen(v)); }

bool ItemList::append(const char *t, size_t tn, const char *v, size_t vn)
{
    uint32_t textAt, valueAt;
    try {
        uintptr_t base = (uintptr_t)store_.data(), end = base + store_.size();
        uintptr_t tp = (uintptr_t)t, vp = (uintptr_t)v;
        if (base && tp >= base && vp >= base && tp + tn < end && vp + vn < end && t[tn] == 0 && v[vn] == 0) {
            textAt = (uint32_t)(tp - base);
            valueAt = (uint32_t)(vp - base);
        } else {
            // Keeping a text may move the store, where the other may lie.
            bool textInside = base && tp >= base && tp < end;
            valueAt = keepText(v, vn);
            if (textInside)
                t = store_.data() + (tp - base);
            textAt = keepText(t, tn);
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return appendKept(textAt, tn, valueAt, vn);
}

bool ItemList::appendIndexed(uint32_t textAt, size_t tn, uint32_t valueAt, size_t vn, ItemKey key)
{
    try {
        Item it = { textAt, valueAt, 0 };
        uint32_t index = (uint32_t)items_.size();
        bool selection = key == KEY_SELECTION;
        keys_.push_back((uint8_t)key);
        if (index == 0 || selection) {
            it.block = (uint32_t)heads_.size();
            Head h = { index, index + 1, -1, (int32_t)heads_.size() };
            heads_.push_back(h);
            items_.push_back(it);
            if (selection)
                putNameSlot(it.block, vn);
        } else {
            it.block = (uint32_t)heads_.size() - 1;
            items_.push_back(it);
            Head &h = heads_.back();
            h.end = index + 1;
            uint32_t length = h.end - h.item - 1;
            if (length == kWalkedBlock + 1)
                putBlockItems(h);
            else if (length > kWalkedBlock + 1)
                putBlockSlot(index, tn);
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

long ItemList::findInBlock(size_t head, const char *t) const
{
    if (head >= items_.size())
        return -1;
    uint32_t block = items_[head].block;
    const Head &h = heads_[block];
    size_t n = strlen(t);
    if (h.end - h.item - 1 <= kWalkedBlock) {
        // From the end: the last item of the text counts. A keyword is
        // known by its key; another text can only match a text that is no
        // keyword, and its first character sorts out most of those.
        ItemKey k = itemKey(t, n);
        char first = lower(t[0]);
        for (uint32_t i = h.end - 1; i > h.item; i--) {
            if (keys_[i] != k)
                continue;
            if (k != KEY_OTHER || (lower(text(i)[0]) == first && sameKey(items_[i].textAt, t, n)))
                return (long)i;
        }
        return -1;
    }
    size_t mask = blockTable_.size() - 1;
    size_t at = slotHash(block, t, n) & mask;
    while (blockTable_[at] >= 0) {
        size_t other = (size_t)blockTable_[at];
        if (items_[other].block == block && sameKey(items_[other].textAt, t, n))
            return (long)other;
        at = (at + 1) & mask;
    }
    return -1;
}

void ItemList::findAllInBlock(size_t head, const char *t, long last[KEY_COUNT]) const
{
    static const char *const spelling[KEY_COUNT] = { "", "selection", "attribute", "location",
                                                      "mask", "byte", "cbyte", "ModValue" };
    for (int k = 0; k < KEY_COUNT; k++)
        last[k] = -1;
    if (head >= items_.size())
        return;
    const Head &h = heads_[items_[head].block];
    size_t n = strlen(t);
    ItemKey kt = itemKey(t, n);
    if (h.end - h.item - 1 > kWalkedBlock) {
        for (int k = KEY_ATTRIBUTE; k < KEY_COUNT; k++)
            last[k] = findInBlock(head, spelling[k]);
        last[KEY_OTHER] = kt == KEY_OTHER ? findInBlock(head, t) : last[kt];
        return;
    }
    // One walk from the end: the first of each kind met is its last item.
    char first = lower(t[0]);
    for (uint32_t i = h.end - 1; i > h.item; i--) {
        uint8_t k = keys_[i];
        if (last[k] >= 0)
            continue;
        if (k != KEY_OTHER || (lower(text(i)[0]) == first && sameKey(items_[i].textAt, t, n)))
            last[k] = (long)i;
    }
    if (kt != KEY_OTHER)
        last[KEY_OTHER] = last[kt];
}

long ItemList::firstSelectionNamed(const char *name) const { return selectionNamed(name, strlen(name)); }

long ItemList::selectionNamed(const char *name, size_t n) const
{
    if (nameTable_.empty())
        return -1;
    size_t mask = nameTable_.size() - 1;
    size_t at = slotHash(0, name, n) & mask;
    while (nameTable_[at] >= 0) {
        const Head &h = heads_[(size_t)nameTable_[at]];
        if (sameKey(items_[h.item].valueAt, name, n))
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
    size_t n = strlen(name);
    if (sameKey(items_[0].valueAt, name, n))
        return 0;
    return selectionNamed(name, n);
}

size_t ItemList::blockEnd(size_t head) const { return heads_[items_[head].block].end; }

void ItemList::clear()
{
    items_.clear();
    keys_.clear();
    store_.clear();
    heads_.clear();
    blockTable_.clear();
    blockUsed_ = 0;
    nameTable_.clear();
    nameUsed_ = 0;
}
