#pragma once
// The position of each id in a list of records, found by the id's text: one open-addressing table
// of (hash, position) pairs probed linearly, the texts themselves read from the records only when
// the hashes agree. The texts must outlive the index.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace velora_feed {

inline constexpr uint32_t kNoId = UINT32_MAX;

class IdIndex {
  public:
    IdIndex() = default;
    explicit IdIndex(size_t expected) { reserve(expected); }

    // Adds `id` at position `pos` unless the index holds it already; returns the position the
    // index gives it (the first one added).
    uint32_t add(std::string_view id, uint32_t pos) {
        if ((used_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 64 : slots_.size() * 2);
        const uint32_t h = velora_core::text_hash(id);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.pos == kNoId) {
                s = {h, pos};
                keys_.resize(std::max<size_t>(keys_.size(), size_t(pos) + 1));
                keys_[pos] = id;
                ++used_;
                return pos;
            }
            if (s.hash == h && keys_[s.pos] == id) return s.pos;
        }
    }
    uint32_t find(std::string_view id) const noexcept {
        if (slots_.empty()) return kNoId;
        const uint32_t h = velora_core::text_hash(id);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.pos == kNoId) return kNoId;
            if (s.hash == h && keys_[s.pos] == id) return s.pos;
        }
    }
    bool contains(std::string_view id) const noexcept { return find(id) != kNoId; }
    size_t size() const noexcept { return used_; }

  private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t pos = kNoId;  // kNoId: free
    };
    void reserve(size_t n) {
        size_t want = 64;
        while (want < n * 2) want *= 2;
        if (want > slots_.size()) rehash(want);
    }
    void rehash(size_t n) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(n, Slot{});
        mask_ = n - 1;
        for (const Slot& s : old)
            if (s.pos != kNoId) {
                size_t i = s.hash & mask_;
                while (slots_[i].pos != kNoId) i = (i + 1) & mask_;
                slots_[i] = s;
            }
    }

    std::vector<Slot> slots_;             // a power of two long, at most half used
    std::vector<std::string_view> keys_;  // the id at each position added
    size_t mask_ = 0;
    size_t used_ = 0;
};

}  // namespace velora_feed
