#pragma once
// The GTFS files this system reads and writes, one row each. The readers, the writer, the lazy
// feed and the Python feed classes take their lists of files from this table: adding a file is a
// row here, its model record (with its list in `VeloraFeed`), its raw record with `from_raw`, the
// columns it reads (`Format` in parse.cpp) and the columns it writes (`to_csv` in writer.cpp).
//
// A file's slot is its row's place in the table. Code that handles one file names it by its
// model (`kSlotOf<Stop>`), which does not compile for a model that no row holds.
#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "gtfs/types.hpp"

namespace velora_gtfs {

enum class Presence : bool { Optional, Required };

// One row. `Model` is the element of the feed's list, `Raw` one CSV row of the file (a `Shape`
// gathers the rows of one shape_id).
template <class M, class R>
struct File {
    using Model = M;
    using Raw = R;
    const char* name;  // the file's name in a feed, at the root of a directory or archive
    Presence presence;
    std::vector<M> velora_core::VeloraFeed::*list;  // where a whole feed keeps the records
    const char* list_name;                          // the list as a feed shows it: "stop_times"
    const char* count_name;                         // its length: "stop_time_count"
    const char* noun;                               // its records in words: "stop times"
};

// Required files come before optional ones in every pass over the files (see `each_file`); within
// each group, table order is the order of reading, writing and materializing.
inline constexpr std::tuple kFiles{
    File<velora_core::Agency, RawAgency>{"agency.txt", Presence::Required,
                                         &velora_core::VeloraFeed::agencies, "agencies",
                                         "agency_count", "agencies"},
    File<velora_core::Stop, RawStop>{"stops.txt", Presence::Required,
                                     &velora_core::VeloraFeed::stops, "stops", "stop_count",
                                     "stops"},
    File<velora_core::Route, RawRoute>{"routes.txt", Presence::Required,
                                       &velora_core::VeloraFeed::routes, "routes", "route_count",
                                       "routes"},
    File<velora_core::Trip, RawTrip>{"trips.txt", Presence::Required,
                                     &velora_core::VeloraFeed::trips, "trips", "trip_count",
                                     "trips"},
    File<velora_core::StopTime, RawStopTime>{"stop_times.txt", Presence::Required,
                                             &velora_core::VeloraFeed::stop_times, "stop_times",
                                             "stop_time_count", "stop times"},
    File<velora_core::Calendar, RawCalendar>{"calendar.txt", Presence::Optional,
                                             &velora_core::VeloraFeed::calendars, "calendars",
                                             "calendar_count", "calendars"},
    File<velora_core::CalendarDate, RawCalendarDate>{
        "calendar_dates.txt", Presence::Optional, &velora_core::VeloraFeed::calendar_dates,
        "calendar_dates", "calendar_date_count", "calendar dates"},
    File<velora_core::Shape, RawShape>{"shapes.txt", Presence::Optional,
                                       &velora_core::VeloraFeed::shapes, "shapes", "shape_count",
                                       "shapes"},
};

using FileTable = std::remove_const_t<decltype(kFiles)>;
inline constexpr size_t kFileCount = std::tuple_size_v<FileTable>;

// The row of slot I and its type.
template <size_t I>
using FileAt = std::tuple_element_t<I, FileTable>;
template <size_t I>
inline constexpr const FileAt<I>& kFile = std::get<I>(kFiles);

namespace detail {
template <class Model, size_t I = 0>
consteval size_t slot_of() {
    if constexpr (I == kFileCount) {
        static_assert(I != kFileCount, "no GTFS file holds this model");
        return I;
    } else if constexpr (std::is_same_v<typename FileAt<I>::Model, Model>) {
        return I;
    } else {
        return slot_of<Model, I + 1>();
    }
}
template <size_t... I>
consteval bool models_distinct(std::index_sequence<I...>) {
    size_t found = 0;
    ((found += slot_of<typename FileAt<I>::Model>() == I), ...);
    return found == kFileCount;
}
}  // namespace detail
static_assert(detail::models_distinct(std::make_index_sequence<kFileCount>()),
              "each model is held by one file only");

// The slot of the file whose list holds `Model`.
template <class Model>
inline constexpr size_t kSlotOf = detail::slot_of<Model>();
template <class Model>
inline constexpr const auto& kFileOf = kFile<kSlotOf<Model>>;

// The rows without their types, for code that picks a file at run time.
struct FileInfo {
    const char* name;
    bool required;
};
inline constexpr std::array<FileInfo, kFileCount> kFileInfo = std::apply(
    [](const auto&... f) {
        return std::array<FileInfo, kFileCount>{
            FileInfo{f.name, f.presence == Presence::Required}...};
    },
    kFiles);
constexpr const char* file_name(size_t slot) noexcept {
    return kFileInfo[slot].name;
}

// A tuple of `Per<Model>`, one per file in slot order: per-file state indexed by the slot.
template <template <class> class Per, class Table = FileTable>
struct PerFileOf;
template <template <class> class Per, class... F>
struct PerFileOf<Per, std::tuple<F...>> {
    using type = std::tuple<Per<typename F::Model>...>;
};
template <template <class> class Per>
using PerFile = typename PerFileOf<Per>::type;

// Runs `use(std::integral_constant<size_t, slot>)` for every file in slot order.
template <class Use>
constexpr void each_slot(Use&& use) {
    [&]<size_t... I>(std::index_sequence<I...>) {
        (use(std::integral_constant<size_t, I>()), ...);
    }
    (std::make_index_sequence<kFileCount>());
}

// Runs `use(std::integral_constant<size_t, slot>)` for every file, the required ones first and
// then the optional ones (table order within each), up to the first failure, which is the result.
// `use` returns a ParseResult<void>.
template <class Use>
velora_core::ParseResult<void> each_file(Use&& use) {
    velora_core::ParseResult<void> r;
    auto pass = [&]<size_t... I>(Presence want, std::index_sequence<I...>) {
        ((r && kFile<I>.presence == want ? void(r = use(std::integral_constant<size_t, I>()))
                                         : void()),
         ...);
    };
    pass(Presence::Required, std::make_index_sequence<kFileCount>());
    pass(Presence::Optional, std::make_index_sequence<kFileCount>());
    return r;
}

}  // namespace velora_gtfs
