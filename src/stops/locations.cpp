#include "stops/locations.hpp"

#include <bit>

#include "core/text.hpp"

namespace velora_stops {

std::optional<StopLocation> StopLocations::find(std::string_view code) const noexcept {
    if (index_.empty() || code.empty()) return std::nullopt;
    const Slot& slot = index_[probe(code, velora_core::text_hash(code))];
    if (slot.entry == kFree) return std::nullopt;
    const Entry& e = entries_[slot.entry];
    StopLocation out{std::nullopt, {arena_.data() + e.code_at + e.code_len, e.name_len}};
    if (e.source != PositionSource::None) out.position = LatLon{e.latitude, e.longitude};
    return out;
}

size_t StopLocations::probe(std::string_view code, uint32_t hash) const noexcept {
    // Linear probing; the index is never more than half full, so the loop ends.
    const size_t mask = index_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = index_[i];
        if (s.entry == kFree) return i;
        if (s.hash == hash && code_of(entries_[s.entry]) == code) return i;
    }
}

void StopLocations::reserve(size_t n, size_t chars) {
    entries_.reserve(n);
    arena_.reserve(chars);
}

void StopLocations::add(std::string_view code, std::string_view name, PositionSource source,
                        LatLon position) {
    // Entry numbers and lengths are kept in 32 bits; kFree is never an entry number.
    if (code.empty() || entries_.size() >= kFree || code.size() > UINT32_MAX ||
        name.size() > UINT32_MAX)
        return;
    entries_.push_back({arena_.size(), uint32_t(code.size()), uint32_t(name.size()),
                        velora_core::text_hash(code), source, position.latitude,
                        position.longitude});
    arena_.append(code).append(name);
}

void StopLocations::build_index() {
    index_.assign(std::bit_ceil(entries_.size() * 2 + 2), Slot{kFree, 0});
    live_ = 0;
    const size_t mask = index_.size() - 1;
    // Slots are fetched this many entries ahead: enough to cover a memory access with the work of
    // the entries in between, few enough that the fetched lines are still cached when used.
    constexpr size_t kAhead = 16;
    const size_t n = entries_.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) __builtin_prefetch(&index_[entries_[i + kAhead].hash & mask], 1);
        const Entry& e = entries_[i];
        Slot& s = index_[probe(code_of(e), e.hash)];
        if (s.entry == kFree) {
            s = {uint32_t(i), e.hash};
            ++live_;
        } else if (entries_[s.entry].source == PositionSource::None &&
                   e.source != PositionSource::None) {
            s.entry = uint32_t(i);  // the first entry of the code with a position
        }
    }
}

StopLocations::Counts StopLocations::counts() const noexcept {
    Counts c;
    for (const Slot& s : index_) {
        if (s.entry == kFree) continue;
        switch (entries_[s.entry].source) {
            case PositionSource::LatLon:
                ++c.lat_lon;
                break;
            case PositionSource::Grid:
                ++c.grid;
                break;
            case PositionSource::None:
                ++c.none;
                break;
        }
    }
    return c;
}

}  // namespace velora_stops
