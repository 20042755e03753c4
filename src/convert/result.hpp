#pragma once
// What a conversion returns: the feed, the warnings in the order raised, and the counts.
#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"

namespace velora_convert {

// Each count is the length of one list of the returned feed.
struct ConversionStats {
    uint64_t agencies_converted = 0;
    uint64_t stops_converted = 0;
    uint64_t routes_converted = 0;
    uint64_t trips_converted = 0;
    uint64_t stop_times_generated = 0;
    uint64_t calendar_entries = 0;
    uint64_t calendar_exceptions = 0;
    uint64_t shapes_generated = 0;

    static ConversionStats of(const velora_core::VeloraFeed& f) {
        return {f.agencies.size(),   f.stops.size(),     f.routes.size(),         f.trips.size(),
                f.stop_times.size(), f.calendars.size(), f.calendar_dates.size(), f.shapes.size()};
    }
};

struct ConversionResult {
    velora_core::VeloraFeed feed;
    std::vector<velora_core::Warning> warnings;
    ConversionStats stats;
};

}  // namespace velora_convert
