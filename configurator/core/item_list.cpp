#include "item_list.h"

#include <string.h>

#include <algorithm>

#include "tv_common.h"

const char *const kKeywords[KEY_COUNT] = { "", "selection", "attribute", "location",
                                           "mask", "byte", "cbyte", "ModValue" };

ItemKey itemKey(const char *text)
{
    for (int k = KEY_OTHER + 1; k < KEY_COUNT; k++)
        if (sameText(text, kKeywords[k]))
            return (ItemKey)k;
    return KEY_OTHER;
}

void ItemList::append(const char *t, const char *v) { append(t, strlen(t), v, strlen(v)); }

void ItemList::append(const char *t, size_t tn, const char *v, size_t vn)
{
    Item it = { std::string(t, tn), std::string(v, vn), KEY_OTHER, 0 };
    it.key = itemKey(it.text.c_str());
    size_t index = items_.size();
    bool heads = index == 0 || it.key == KEY_SELECTION;
    if (heads)
        blockEnds_.push_back(index);
    it.block = (uint32_t)blockEnds_.size() - 1;
    if (it.key == KEY_SELECTION)
        selections_[foldedText(it.value.c_str())].push_back(index);
    items_.push_back(std::move(it));
    blockEnds_.back() = index + 1;
}

long ItemList::findInBlock(size_t head, const char *t) const
{
    if (head >= items_.size())
        return -1;
    // From the end: the last item of the text counts.
    for (size_t i = blockEnd(head) - 1; i > head; i--)
        if (sameText(items_[i].text.c_str(), t))
            return (long)i;
    return -1;
}

long ItemList::firstSelectionNamed(const char *name) const
{
    auto found = selections_.find(foldedText(name));
    return found == selections_.end() ? -1 : (long)found->second.front();
}

long ItemList::nextSelectionNamed(size_t sel) const
{
    auto found = selections_.find(foldedText(items_[sel].value.c_str()));
    if (found == selections_.end())
        return -1;
    const std::vector<size_t> &heads = found->second;
    auto next = std::upper_bound(heads.begin(), heads.end(), sel);
    return next == heads.end() ? -1 : (long)*next;
}

long ItemList::evaluationMatch(const char *name) const
{
    if (items_.empty())
        return -1;
    if (sameText(items_[0].value.c_str(), name))
        return 0;
    return firstSelectionNamed(name);
}

void ItemList::clear()
{
    items_.clear();
    blockEnds_.clear();
    selections_.clear();
}
