#pragma once
// A feed cut down to what some criteria select and everything it refers to: trips, then their
// stop times, the stops those call at and their parent stations, the trips' routes and those
// routes' agencies, the trips' shapes and services. Criteria all hold at once; a criterion left
// out selects everything.
//
// The cut is a selection of rows, file by file (`select_rows`), then a copy of the rows selected
// (`apply`), so that anything kept beside each row of a file can follow the rows kept. Dates also
// clip calendar.txt to the first and last date asked for, and keep only the calendar_dates.txt
// rows between them. The rows of the files the model does not hold are kept or dropped by the ids
// they name (`kReferences`); files naming none are copied whole, byte for byte.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "feed/service_days.hpp"
#include "gtfs/files.hpp"

namespace velora_feed {

struct BBox {
    double west, south, east, north;
};

struct FilterCriteria {
    std::optional<std::vector<Day>> dates;  // trips running on any of these days
    std::optional<std::vector<std::string>> routes;
    std::optional<std::vector<std::string>> agencies;  // routes of these agencies
    std::optional<std::vector<int>> route_types;
    std::optional<std::vector<std::string>> trips;
    std::optional<std::vector<std::string>> stops;  // trips calling at any of these stops
    std::optional<BBox> bbox;                       // trips calling at a stop inside (edges in)
};

// The kinds of id a file of the feed names.
// A zone is kept while a stop kept is in it.
enum class IdKind : uint8_t { Trip, Route, Stop, Service, Agency, Shape, Zone };

// Which column of which file the model does not hold names which kind of id. A row naming an id
// that the cut feed does not keep is dropped; an empty value names nothing.
struct Reference {
    std::string_view file;
    std::string_view column;
    IdKind kind;
};
inline constexpr Reference kReferences[] = {
    {"attributions.txt", "agency_id", IdKind::Agency},
    {"attributions.txt", "route_id", IdKind::Route},
    {"attributions.txt", "trip_id", IdKind::Trip},
    {"fare_attributes.txt", "agency_id", IdKind::Agency},
    {"fare_rules.txt", "route_id", IdKind::Route},
    {"fare_rules.txt", "origin_id", IdKind::Zone},
    {"fare_rules.txt", "destination_id", IdKind::Zone},
    {"fare_rules.txt", "contains_id", IdKind::Zone},
    {"frequencies.txt", "trip_id", IdKind::Trip},
    {"location_group_stops.txt", "stop_id", IdKind::Stop},
    {"pathways.txt", "from_stop_id", IdKind::Stop},
    {"pathways.txt", "to_stop_id", IdKind::Stop},
    {"route_networks.txt", "route_id", IdKind::Route},
    {"stop_areas.txt", "stop_id", IdKind::Stop},
    {"timeframes.txt", "service_id", IdKind::Service},
    {"transfers.txt", "from_stop_id", IdKind::Stop},
    {"transfers.txt", "to_stop_id", IdKind::Stop},
    {"transfers.txt", "from_route_id", IdKind::Route},
    {"transfers.txt", "to_route_id", IdKind::Route},
    {"transfers.txt", "from_trip_id", IdKind::Trip},
    {"transfers.txt", "to_trip_id", IdKind::Trip},
};

// The lists of a feed, each asked for only when the cut needs it (shapes.txt only when a trip
// kept has a shape): a lazy feed parses no other file.
class FeedLists {
  public:
    virtual ~FeedLists() = default;
    template <class Model>
    velora_core::ParseResult<std::span<const Model>> get() const {
        auto r = list(velora_gtfs::kSlotOf<Model>);
        if (!r) return std::unexpected(std::move(r.error()));
        const auto* v = static_cast<const std::vector<Model>*>(*r);
        return std::span<const Model>(*v);
    }
    virtual velora_core::ParseResult<std::vector<velora_core::OtherFile>> other_files() const = 0;

  protected:
    // The std::vector<Model> of the slot's model, alive as long as this object.
    virtual velora_core::ParseResult<const void*> list(size_t slot) const = 0;
};

// The lists of a loaded feed.
class LoadedLists final : public FeedLists {
  public:
    explicit LoadedLists(const velora_core::VeloraFeed& feed) : feed_(feed) {}
    velora_core::ParseResult<std::vector<velora_core::OtherFile>> other_files() const override {
        return feed_.other_files;
    }

  protected:
    velora_core::ParseResult<const void*> list(size_t slot) const override;

  private:
    const velora_core::VeloraFeed& feed_;
};

// Rows kept, file by file: one flag per row of each list (an unread list has none and keeps
// nothing), and the other files already cut.
struct Selection {
    std::array<std::vector<char>, velora_gtfs::kFileCount> keep;
    std::optional<std::pair<Day, Day>> clip;  // calendar.txt ranges clipped to these days
    std::vector<velora_core::OtherFile> other_files;
};

velora_core::ParseResult<Selection> select_rows(const FeedLists& lists, const FilterCriteria& c);
// The feed of the rows selected, `lists` being those the selection was made from.
velora_core::ParseResult<velora_core::VeloraFeed> apply(const FeedLists& lists, Selection s);

// The rows of a CSV text whose columns of `refs` name kept ids (`kept(kind, id)`), with the text
// before the first row, each row kept byte for byte.
std::string keep_rows(std::string_view csv, std::span<const Reference> refs,
                      const std::function<bool(IdKind, std::string_view)>& kept);

}  // namespace velora_feed
