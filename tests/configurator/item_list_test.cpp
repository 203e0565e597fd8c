// The item list's lookups against a linear scan of the same pairs, on
// random lists: block search, the selections by name, the evaluation's
// walk and the keywords, in any letter case.
#include <gtest/gtest.h>
#include <ctype.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "item_list.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Pairs;

std::string folded(const std::string &s)
{
    std::string f = s;
    for (char &c : f)
        c = (char)tolower((unsigned char)c);
    return f;
}

bool same(const std::string &a, const std::string &b) { return folded(a) == folded(b); }

// The lookups as the list's comments state them, by walking the pairs.
struct Scan {
    const Pairs &p;

    bool selection(size_t i) const { return same(p[i].first, "selection"); }
    bool heads(size_t i) const { return i == 0 || selection(i); }
    size_t blockEnd(size_t head) const
    {
        size_t i = head + 1;
        while (i < p.size() && !selection(i))
            i++;
        return i;
    }
    long findInBlock(size_t head, const std::string &t) const
    {
        long last = -1;
        for (size_t i = head + 1; i < blockEnd(head); i++)
            if (same(p[i].first, t))
                last = (long)i;
        return last;
    }
    long selectionNamedFrom(size_t from, const std::string &name) const
    {
        for (size_t i = from; i < p.size(); i++)
            if (selection(i) && same(p[i].second, name))
                return (long)i;
        return -1;
    }
    long evaluationMatch(const std::string &name) const
    {
        if (p.empty())
            return -1;
        return same(p[0].second, name) ? 0 : selectionNamedFrom(0, name);
    }
    ItemKey key(size_t i) const
    {
        const char *words[] = { "", "selection", "attribute", "location", "mask", "byte", "cbyte", "modvalue" };
        for (int k = 1; k < KEY_COUNT; k++)
            if (folded(p[i].first) == words[k])
                return (ItemKey)k;
        return KEY_OTHER;
    }
};

// A word in a random letter case.
std::string anyCase(std::mt19937 &rng, const std::string &s)
{
    std::string out = s;
    for (char &c : out)
        if (rng() % 2)
            c = (char)toupper((unsigned char)c);
    return out;
}

const std::vector<std::string> kTexts = { "selection", "selection", "selection", "mask", "byte", "location",
                                          "cbyte", "ModValue", "attribute", "on", "off", "x", "selections",
                                          "mas", "errormessage", "" };
const std::vector<std::string> kValues = { "cmosA", "cmosB", "cmosAB", "cmos", "0x01", "on", "" };

} // namespace

TEST(ItemListLookups, AgreeWithALinearScanOnRandomLists)
{
    for (unsigned seed = 1; seed <= 400; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        Pairs pairs;
        ItemList list;
        for (size_t n = rng() % 40; n > 0; n--) {
            pairs.push_back({ anyCase(rng, kTexts[rng() % kTexts.size()]), anyCase(rng, kValues[rng() % kValues.size()]) });
            list.append(pairs.back().first.c_str(), pairs.back().second.c_str());
        }
        Scan scan = { pairs };
        ASSERT_EQ(list.size(), pairs.size());
        size_t blocks = 0;
        for (size_t i = 0; i < pairs.size(); i++) {
            ASSERT_EQ(list.text(i), pairs[i].first);
            ASSERT_EQ(list.value(i), pairs[i].second);
            ASSERT_EQ(list.key(i), scan.key(i)) << pairs[i].first;
            ASSERT_EQ(list.isSelection(i), scan.selection(i));
            if (!scan.heads(i))
                continue;
            blocks++;
            ASSERT_EQ(list.blockEnd(i), scan.blockEnd(i)) << "head " << i;
            for (const std::string &t : kTexts) {
                std::string asked = anyCase(rng, t);
                ASSERT_EQ(list.findInBlock(i, asked.c_str()), scan.findInBlock(i, asked)) << "head " << i << " " << asked;
            }
            for (int k = KEY_SELECTION; k < KEY_COUNT; k++)
                ASSERT_EQ(list.lastInBlock(i, (ItemKey)k), scan.findInBlock(i, kKeywords[k])) << "head " << i << " " << k;
            if (scan.selection(i)) {
                ASSERT_EQ(list.nextSelectionNamed(i), scan.selectionNamedFrom(i + 1, pairs[i].second)) << "after " << i;
            }
        }
        ASSERT_EQ(list.blockCount(), blocks);
        for (const std::string &v : kValues) {
            std::string asked = anyCase(rng, v);
            ASSERT_EQ(list.firstSelectionNamed(asked.c_str()), scan.selectionNamedFrom(0, asked)) << asked;
            ASSERT_EQ(list.evaluationMatch(asked.c_str()), scan.evaluationMatch(asked)) << asked;
        }
    }
}
