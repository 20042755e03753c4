#pragma once
// Stop positions and names keyed by ATCO code, loaded once from a NaPTAN file or a GTFS feed (see
// load.hpp) and then only read, by any number of conversions at once.
//
// A national NaPTAN holds about 430 000 stops, so the table is built for that size: every code
// and name lies in one character arena, the entries in one array, and an open-addressing index of
// entry numbers finds a code with one hash and, mostly, one probe. Loading only appends (nothing
// is allocated per stop beyond the occasional doubling of the two arrays); the index is built in
// one pass at the end, its slots fetched ahead of use, so that the cache misses of a table many
// times the size of the processor's caches overlap instead of costing one wait per stop.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stops/osgb.hpp"

namespace velora_stops {

// Where an entry's position came from.
enum class PositionSource : uint8_t {
    None,    // no usable position
    LatLon,  // latitude and longitude given in the source
    Grid,    // easting and northing, converted from OSGB36 to WGS84
};

// What a look-up finds: the position when the source had a usable one, and the name (empty when
// the source had none). The name is a view into the table.
struct StopLocation {
    std::optional<LatLon> position;
    std::string_view name;
};

class StopLocations {
  public:
    // Counts by position source, for reports and checks.
    struct Counts {
        size_t lat_lon = 0;
        size_t grid = 0;
        size_t none = 0;
    };

    StopLocations() = default;

    // The entry of exactly this code; nothing before `build_index`.
    std::optional<StopLocation> find(std::string_view code) const noexcept;

    // Appends a stop (an empty code is ignored). Once the index is built, a code given more than
    // once has its first entry, unless that entry has no position and a later one has: the first
    // of those then wins (its name with it).
    void add(std::string_view code, std::string_view name, PositionSource source, LatLon position);
    // Indexes the stops added so far; call once all are in, before the table is shared.
    void build_index();

    // Distinct codes, once indexed.
    size_t size() const noexcept { return live_; }
    // Of the distinct codes, once indexed.
    Counts counts() const noexcept;
    // Room for about `n` stops with `chars` bytes of codes and names in all.
    void reserve(size_t n, size_t chars);

  private:
    struct Entry {
        uint64_t code_at;  // offset of the code in arena_, its name right after it
        uint32_t code_len;
        uint32_t name_len;
        uint32_t hash;
        PositionSource source;
        double latitude;
        double longitude;
    };
    std::string_view code_of(const Entry& e) const noexcept {
        return {arena_.data() + e.code_at, e.code_len};
    }
    struct Slot {
        uint32_t entry;  // kFree: a free slot
        uint32_t hash;   // the entry's hash: most mismatches are told without reading the entry
    };
    static constexpr uint32_t kFree = UINT32_MAX;
    // The slot of the index holding `code`, or the free slot where it would go.
    size_t probe(std::string_view code, uint32_t hash) const noexcept;

    std::string arena_;
    std::vector<Entry> entries_;
    // A power of two long and at most half full, so that every probe sequence meets a free slot.
    std::vector<Slot> index_;
    size_t live_ = 0;  // entries in the index
};

}  // namespace velora_stops
