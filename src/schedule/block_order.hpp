#pragma once
// Blocks and duties of a schedule in ascending byte order of their identifiers: the order of
// `Schedule::block_ids`, taken from the derived map, whose keys are already the distinct
// identifiers, instead of collecting and sorting the identifier of every row.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "schedule/model.hpp"

namespace velora_schedule {

// The values of `map` (a BlockMap or DutyMap) sorted by key. Each key's first 16 bytes are copied
// beside it, zero-padded, so most comparisons touch no other memory. Comparing heads gives
// byte order: at the first differing position either both strings have real bytes there, or one
// has ended (padding 0) while the other holds a non-zero byte, so the ended one, a prefix of the
// other, is the smaller. Equal heads fall back to the whole keys.
template <class Map>
std::vector<const typename Map::mapped_type*> sorted_by_key(const Map& map) {
    struct Entry {
        std::array<unsigned char, 16> head;
        std::string_view key;
        const typename Map::mapped_type* value;
    };
    std::vector<Entry> entries;
    entries.reserve(map.size());
    for (const auto& [key, value] : map) {
        Entry e{{}, key, &value};
        std::memcpy(e.head.data(), key.data(), std::min(key.size(), e.head.size()));
        entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        int c = std::memcmp(a.head.data(), b.head.data(), a.head.size());
        return c != 0 ? c < 0 : a.key < b.key;
    });
    std::vector<const typename Map::mapped_type*> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) out.push_back(e.value);
    return out;
}

inline std::vector<const Block*> blocks_in_id_order(Schedule& schedule) {
    if (!schedule.blocks) schedule.derive_blocks();
    return sorted_by_key(*schedule.blocks);
}

inline std::vector<const Duty*> duties_in_id_order(Schedule& schedule) {
    if (!schedule.duties) schedule.derive_duties();
    return sorted_by_key(*schedule.duties);
}

}  // namespace velora_schedule
