#pragma once
// GTFS references: trip, stop and shape identifiers of the schedule looked up in a loaded feed.
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "core/text.hpp"
#include "schedule/model.hpp"
#include "schedule/validation/config.hpp"

namespace velora_schedule {

// A set of identifier texts borrowed from a feed that outlives it: open addressing with linear
// probing over a flat table of 16-byte slots. Each slot keeps 32 bits of the hash beside the text,
// so a probe compares a text only when those bits match.
class IdSet {
  public:
    void build(const std::vector<std::string_view>& ids);
    bool contains(std::string_view id) const noexcept { return contains(id, hash(id)); }
    // With the hash already computed, for callers that prefetch.
    bool contains(std::string_view id, uint64_t h) const noexcept;
    // Starts loading the slot where a probe for hash `h` begins.
    void prefetch(uint64_t h) const noexcept {
        if (!slots_.empty()) __builtin_prefetch(&slots_[h & mask_]);
    }
    static uint64_t hash(std::string_view s) noexcept;

  private:
    struct Slot {
        const char* data = nullptr;  // null: free (the empty text is kept apart)
        uint32_t size = 0;
        uint32_t tag = 0;
    };
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    bool has_empty_ = false;
};

struct GtfsIntegrityError {
    std::string_view field;  // "trip_id", "start_place", "end_place" or "route_shape_id"
    velora_core::Text value;
    velora_core::Text message;
    size_t row;
};

struct GtfsIntegrityWarning {
    velora_core::Text code;
    velora_core::Text message;
    size_t row;
};

struct GtfsIntegrityResult {
    std::vector<GtfsIntegrityError> errors;
    std::vector<GtfsIntegrityWarning> warnings;
};

class GtfsIntegrityChecker {
  public:
    // Builds the three identifier sets; `feed` must outlive the checker.
    GtfsIntegrityChecker(const velora_core::VeloraFeed& feed, const ValidationConfig& config);

    GtfsIntegrityResult check_row(const ScheduleRow& row, size_t index) const;
    void add_stop_warning_or_error(GtfsComplianceLevel level, GtfsIntegrityResult& out,
                                   size_t index, std::string_view field,
                                   const velora_core::Text& stop_id) const;
    // Every row in file order; stops once the error limit is reached.
    GtfsIntegrityResult check_schedule(const Schedule& schedule) const;

  private:
    struct Memo;
    // `trip_hash`: the hash of the row's trip identifier when it has one.
    void check_row_into(const ScheduleRow& row, size_t index, uint64_t trip_hash, Memo& memo,
                        GtfsIntegrityResult& out) const;

    const ValidationConfig& config_;
    IdSet trips_, stops_, shapes_;
    velora_core::Text w001_, w002_, w003_;
};

}  // namespace velora_schedule
