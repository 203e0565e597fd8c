#include "change_set.h"

#include <map>
#include <utility>

const char *blockName(Block b)
{
    switch (b) {
    case Block::Cmos: return "cmos";
    case Block::BootSequences: return "boot";
    case Block::Eeprom: return "eeprom";
    }
    return "";
}

bool ChangeSet::changesAnything() const
{
    // (block, offset) -> (first before, last after)
    std::map<std::pair<int, uint32_t>, std::pair<uint8_t, uint8_t>> bytes;
    for (const Change &c : changes) {
        if (c.password && c.changes)
            return true;
        for (const ByteWrite &w : c.writes) {
            auto at = bytes.emplace(std::make_pair((int)w.block, w.offset), std::make_pair(w.before, w.after));
            at.first->second.second = w.after;
        }
    }
    for (const auto &b : bytes)
        if (b.second.first != b.second.second)
            return true;
    return false;
}
