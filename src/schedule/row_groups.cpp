#include "schedule/row_groups.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace velora_schedule {

using velora_core::OptText;

RowTimes RowTimes::of(const std::vector<ScheduleRow>& rows) {
    RowTimes t;
    t.start.resize(rows.size());
    t.end.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        t.start[i] = rows[i].start_seconds();
        t.end[i] = rows[i].end_seconds();
    }
    return t;
}

namespace {

constexpr uint32_t kNoGroup = std::numeric_limits<uint32_t>::max();

// Groups in ascending byte order of their identifiers. Each identifier's first 16 bytes are
// copied beside it, zero-padded, so most comparisons touch no other memory. Comparing heads gives
// byte order: at the first differing position either both texts have real bytes, or one has
// ended (padding 0) while the other holds a non-zero byte, so the ended one, a prefix of the
// other, is the smaller. Equal heads fall back to the whole texts.
void sort_by_id(std::vector<RowGroup>& groups) {
    struct Entry {
        std::array<unsigned char, 16> head;
        RowGroup group;
    };
    std::vector<Entry> entries;
    entries.reserve(groups.size());
    for (const RowGroup& g : groups) {
        Entry e{{}, g};
        std::string_view id = g.id->view();
        std::memcpy(e.head.data(), id.data(), std::min(id.size(), e.head.size()));
        entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        int c = std::memcmp(a.head.data(), b.head.data(), a.head.size());
        return c != 0 ? c < 0 : a.group.id->view() < b.group.id->view();
    });
    for (size_t i = 0; i < entries.size(); ++i) groups[i] = entries[i].group;
}

template <class Key>
RowGroups group_rows(const std::vector<ScheduleRow>& rows, const RowTimes& times, Key key_of) {
    // Row indices are kept in 32 bits: a schedule of four billion rows does not fit in memory.
    const size_t n = rows.size();
    std::vector<uint32_t> group_of(n, kNoGroup);
    std::vector<uint32_t> counts;
    RowGroups out;
    std::unordered_map<std::string_view, uint32_t> index;
    const velora_core::Text* last_key = nullptr;
    uint32_t last_group = kNoGroup;
    for (size_t i = 0; i < n; ++i) {
        const OptText& key = key_of(rows[i]);
        if (!key) continue;
        // Rows of one group usually follow each other and share one text: the repeat costs a
        // pointer comparison (Text equality tries the shared block first), no hash look-up.
        if (!last_key || !(*key == *last_key)) {
            auto [it, added] =
                index.try_emplace(key->view(), static_cast<uint32_t>(out.groups.size()));
            if (added) {
                out.groups.push_back({&*key, 0, 0});
                counts.push_back(0);
            }
            last_group = it->second;
            last_key = &*key;
        }
        group_of[i] = last_group;
        ++counts[last_group];
    }
    // Counting sort into one array: members land in file order within their group.
    uint32_t offset = 0;
    for (size_t g = 0; g < out.groups.size(); ++g) {
        out.groups[g].begin = out.groups[g].end = offset;
        offset += counts[g];
    }
    out.rows.resize(offset);
    for (size_t i = 0; i < n; ++i)
        if (group_of[i] != kNoGroup) out.rows[out.groups[group_of[i]].end++] = uint32_t(i);
    // Block order: stable by start seconds, an absent start counting as 0. Groups already in
    // order, the usual case, are only scanned.
    auto start_key = [&](uint32_t i) { return times.start[i].value_or(0); };
    for (const RowGroup& g : out.groups) {
        auto first = out.rows.begin() + g.begin, last = out.rows.begin() + g.end;
        if (!std::is_sorted(first, last,
                            [&](uint32_t a, uint32_t b) { return start_key(a) < start_key(b); }))
            std::stable_sort(first, last,
                             [&](uint32_t a, uint32_t b) { return start_key(a) < start_key(b); });
    }
    sort_by_id(out.groups);
    return out;
}

}  // namespace

RowGroups group_blocks(const std::vector<ScheduleRow>& rows, const RowTimes& times) {
    return group_rows(rows, times, [](const ScheduleRow& r) -> const OptText& { return r.block; });
}

RowGroups group_duties(const std::vector<ScheduleRow>& rows, const RowTimes& times) {
    return group_rows(rows, times,
                      [](const ScheduleRow& r) -> const OptText& { return duty_key(r); });
}

}  // namespace velora_schedule
