#include "arrow/service_tables.hpp"

#include <algorithm>
#include <cstring>

#include "arrow/build.hpp"

namespace velora_arrow {

using velora_feed::Day;

Table service_dates_table(const velora_feed::ServiceCalendar& calendar) {
    // Counted first, so that both columns are written once, in place, each service's days at
    // their final rows.
    const size_t services = calendar.size();
    size_t rows = 0;
    for (size_t s = 0; s < services; ++s) rows += calendar.count(s);
    auto indices = Memory::zeroed(rows * 4);
    auto days = Memory::zeroed(rows * 4);
    int32_t* index_out = indices->as<int32_t>();
    int32_t* day_out = days->as<int32_t>();
    size_t row = 0;
    build::StringData ids;
    ids.reserve(services);
    for (size_t s = 0; s < services; ++s) {
        ids.add(calendar.id(s).view());
        const size_t from = row;
        calendar.each_day(s, [&](Day d) { day_out[row++] = d; });
        // The buffers start zeroed: service 0's indices need no writing.
        if (s) std::fill(index_out + from, index_out + row, int32_t(s));
    }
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
