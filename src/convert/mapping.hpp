#pragma once
// The lookup state shared by the mapping steps of one conversion, and the two text parsers of the
// trips and stop-times steps.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "convert/rules.hpp"
#include "core/text.hpp"

namespace velora_convert {

using velora_core::OptText;
using velora_core::Text;

// Hashing and equality on the bytes of a text, so that maps keyed by `Text` are searched with a
// string_view without building a key.
struct TextHash {
    using is_transparent = void;
    // Deliberately not noexcept: libstdc++ then stores each node's hash beside it, so walking a
    // bucket compares stored hashes instead of hashing every key it passes again.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct TextEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};
template <class V>
using TextMap = std::unordered_map<Text, V, TextHash, TextEq>;
using TextSet = std::unordered_set<Text, TextHash, TextEq>;

// Sets `map[key] := value`, replacing an earlier value of the key.
inline void record(TextMap<Text>& map, const Text& key, const Text& value) {
    map.insert_or_assign(key, value);
}
// The value of `key`, or nullptr.
inline const Text* lookup(const TextMap<Text>& map, std::string_view key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// A trip of a block (full conversion): the parts of the block's key, "operator:service:block",
// and the trip's first departure and last arrival.
struct BlockUse {
    OptText operator_ref;
    Text service_id;
    Text block;
    size_t trip;  // position in the trips list
    uint64_t start, end;
};

// One per `convert` call, one for a whole `convert_batch` call: counters and maps carry over from
// one document to the next.
struct MappingContext {
    TextMap<Text> stop_ids;     // ATCO code -> stop id (stops step)
    TextMap<Text> route_ids;    // TXC line id -> route id (routes step)
    TextMap<Text> service_ids;  // TXC service code -> service id (calendars step)
    TextMap<Text> trip_ids;     // vehicle journey code -> trip id (trips step)
    uint64_t service_counter = 0;
    uint64_t trip_counter = 0;
    uint64_t shape_counter = 0;

    // The trip made for each vehicle journey of the document being converted, by the journey's
    // position. Two journeys may share a code; this keeps each journey's stop times on its own
    // trip, which the code-keyed map cannot.
    std::vector<Text> journey_trip_ids;
    // Full conversion: the service id of each journey of the document being converted, by
    // position, as the full calendars step decided it; nothing for a journey that runs on no day
    // (left out, with that step's warning). Left empty, the journeys step uses the service ids
    // of the basic calendars step instead (by service code).
    std::vector<OptText> journey_service_ids;
    // Set by the trips steps when a journey's line or service was not found: its trip then holds
    // the TXC reference, which the converter leaves out.
    bool unresolved_trips = false;
    // Route ids already emitted: a route occurring again in the document is emitted once. Stops
    // need no such set: their id is the key of `stop_ids`.
    TextSet emitted_route_ids;

    // A document converted on a state of its own, for a batch to renumber and append later
    // (`TxcToGtfsConverter::prepare`): the full journeys step leaves its blocks here unfinished,
    // since their keys hold service ids.
    std::vector<BlockUse>* deferred_blocks = nullptr;

    // Forgets the maps of the document before (a batch's next document sees only its own lines,
    // services and journeys); the stops given and the counters stay.
    void begin_document() {
        route_ids.clear();
        service_ids.clear();
        trip_ids.clear();
        emitted_route_ids.clear();
        journey_trip_ids.clear();
        journey_service_ids.clear();
        unresolved_trips = false;
    }

    static MappingContext new_() { return {}; }
};

// `prefix` followed by `n` in decimal, zero-padded to at least `width` digits: "TRIP00000001".
Text numbered_id(std::string_view prefix, uint64_t n, int width);

// A duration of the basic reading (`DurationGrammar::Time`) in seconds, or nothing when it is
// malformed or too large.
std::optional<uint32_t> parse_duration(std::string_view text) noexcept;

}  // namespace velora_convert
