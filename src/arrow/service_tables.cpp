#include "arrow/service_tables.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "arrow/build.hpp"
#include "core/cores.hpp"

namespace velora_arrow {

using velora_feed::Day;

Table service_dates_table(const velora_feed::ServiceCalendar& calendar) {
    // Counted first, so that both columns are written once, in place, each service's days at
    // their final rows: service s fills rows [first[s], first[s + 1]).
    const size_t services = calendar.size();
    std::vector<size_t> first(services + 1, 0);
    for (size_t s = 0; s < services; ++s) first[s + 1] = first[s] + calendar.count(s);
    const size_t rows = first[services];
    auto indices = Memory::zeroed(rows * 4);
    auto days = Memory::zeroed(rows * 4);
    int32_t* index_out = indices->as<int32_t>();
    int32_t* day_out = days->as<int32_t>();
    auto fill = [&](size_t from, size_t to) noexcept {
        for (size_t s = from; s < to; ++s) {
            int32_t* out = day_out + first[s];
            calendar.each_day(s, [&](Day d) { *out++ = d; });
            // The buffers start zeroed: service 0's indices need no writing.
            if (s) std::fill(index_out + first[s], index_out + first[s + 1], int32_t(s));
        }
    };
    // A large calendar is filled on two threads, each writing the rows of its own services.
    if (rows >= build::kTwoThreadRows && velora_core::available_cores() > 1) {
        const size_t mid =
            size_t(std::upper_bound(first.begin(), first.end(), rows / 2) - first.begin()) - 1;
        std::jthread helper;
        try {
            helper = std::jthread([&] { fill(mid, services); });
            fill(0, mid);
        } catch (const std::system_error&) {  // no thread to be had: one does it all
            fill(0, services);
        }
    } else {
        fill(0, services);
    }
    const size_t row = rows;
    build::StringData ids;
    ids.reserve(services);
    for (size_t s = 0; s < services; ++s) ids.add(calendar.id(s).view());
    auto [format, offsets, bytes] = ids.finish();
    auto dictionary = std::make_shared<Column>();
    dictionary->format = std::move(format);
    dictionary->length = int64_t(services);
    dictionary->buffers = {nullptr, std::move(offsets), std::move(bytes)};

    Table t;
    t.num_rows = int64_t(row);
    Column id{"service_id", "i", false, int64_t(row), 0, {nullptr, std::move(indices)}, nullptr};
    id.dictionary = std::move(dictionary);
    t.columns.push_back(std::move(id));
    t.columns.push_back(
        Column{"date", "tdD", false, int64_t(row), 0, {nullptr, std::move(days)}, nullptr});
    return t;
}

Table trip_counts_table(Day first, std::span<const int64_t> counts) {
    const size_t n = counts.size();
    auto days = Memory::zeroed(n * 4);
    auto trips = Memory::zeroed(n * 8);
    for (size_t i = 0; i < n; ++i) days->as<int32_t>()[i] = first + Day(i);
    if (n) std::memcpy(trips->data(), counts.data(), n * 8);
    Table t;
    t.num_rows = int64_t(n);
    t.columns.push_back(
        Column{"date", "tdD", false, int64_t(n), 0, {nullptr, std::move(days)}, nullptr});
    t.columns.push_back(
        Column{"trips", "l", false, int64_t(n), 0, {nullptr, std::move(trips)}, nullptr});
    return t;
}

}  // namespace velora_arrow
