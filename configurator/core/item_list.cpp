#include "item_list.h"

#include <string.h>

#include "tv_common.h"

const char *const kKeywords[KEY_COUNT] = { "", "selection", "attribute", "location",
                                           "mask", "byte", "cbyte", "ModValue" };

ItemKey itemKey(const char *text, size_t length)
{
    // Equal texts are as long; every item's text is looked at here.
    struct Lengths {
        size_t of[KEY_COUNT];
        Lengths()
        {
            for (int k = 0; k < KEY_COUNT; k++)
                of[k] = strlen(kKeywords[k]);
        }
    };
    static const Lengths lengths;
    for (int k = KEY_OTHER + 1; k < KEY_COUNT; k++)
        if (length == lengths.of[k] && sameText(text, kKeywords[k]))
            return (ItemKey)k;
    return KEY_OTHER;
}

void ItemList::append(const char *t, const char *v) { append(t, strlen(t), v, strlen(v)); }

void ItemList::append(const char *t, size_t tn, const char *v, size_t vn)
{
    Item it;
    it.text = (uint32_t)texts_.size();
    it.value = (uint32_t)(it.text + tn + 1);
    texts_.resize(it.value + vn + 1);
    memcpy(&texts_[it.text], t, tn);
    memcpy(&texts_[it.value], v, vn);
    it.key = itemKey(texts_.c_str() + it.text, tn);
    it.nextSame = -1;
    uint32_t index = (uint32_t)items_.size();
    if (index == 0 || it.key == KEY_SELECTION)
        blockEnds_.push_back(index);
    it.block = (uint32_t)blockEnds_.size() - 1;
    if (it.key == KEY_SELECTION) {
        auto named = selections_.emplace(foldedText(texts_.c_str() + it.value), std::make_pair(index, index));
        if (!named.second) {
            items_[named.first->second.second].nextSame = (int32_t)index;
            named.first->second.second = index;
        }
    }
    items_.push_back(it);
    blockEnds_.back() = index + 1;
}

long ItemList::findInBlock(size_t head, const char *t) const
{
    // Texts that are equal are the same keyword, or both none.
    ItemKey key = itemKey(t, strlen(t));
    if (key != KEY_OTHER)
        return lastInBlock(head, key);
    if (head >= items_.size())
        return -1;
    // From the end: the last item of the text counts.
    for (size_t i = blockEnd(head) - 1; i > head; i--)
        if (items_[i].key == KEY_OTHER && sameText(text(i), t))
            return (long)i;
    return -1;
}

long ItemList::lastInBlock(size_t head, ItemKey key) const
{
    if (head >= items_.size())
        return -1;
    for (size_t i = blockEnd(head) - 1; i > head; i--)
        if (items_[i].key == key)
            return (long)i;
    return -1;
}

long ItemList::firstSelectionNamed(const char *name) const
{
    auto found = selections_.find(foldedText(name));
    return found == selections_.end() ? -1 : (long)found->second.first;
}

long ItemList::nextSelectionNamed(size_t sel) const { return items_[sel].nextSame; }

long ItemList::evaluationMatch(const char *name) const
{
    if (items_.empty())
        return -1;
    if (sameText(value(0), name))
        return 0;
    return firstSelectionNamed(name);
}

void ItemList::clear()
{
    texts_.clear();
    items_.clear();
    blockEnds_.clear();
    selections_.clear();
}
