#include "core/text.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace velora_core::detail {

TextBlock absent_block{TextBlock::kImmortal, 0};

TextBlock* make_block(std::string_view s, uint32_t refs) {
    if (s.size() > UINT32_MAX) throw std::length_error("text longer than 4 GiB");
    void* mem = std::malloc(sizeof(TextBlock) + s.size());
    if (!mem) throw std::bad_alloc();
    auto* b = static_cast<TextBlock*>(mem);
    new (&b->refs) std::atomic<uint32_t>(refs);
    b->size = static_cast<uint32_t>(s.size());
    std::memcpy(b->data, s.data(), s.size());
    return b;
}

void release_counted(TextBlock* b, uint32_t n) noexcept {
    // acq_rel: the thread that frees the block must see every write made through other references.
    if (b->refs.fetch_sub(n, std::memory_order_acq_rel) == n) std::free(b);
}

}  // namespace velora_core::detail

namespace velora_core {

TextPool::~TextPool() {
    for (const Slot& e : slots_) detail::release_block(e.block);
}

// Linear probing in a table kept at most half full, so every probe sequence ends at a free slot.
detail::TextBlock* TextPool::block(std::string_view s, uint32_t hash) {
    if (used_ * 2 >= slots_.size()) grow();
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& e = slots_[i];
        if (!e.block) {
            e.block = detail::make_block(s);
            e.hash = hash;
            e.size = uint32_t(s.size());  // make_block refuses texts longer than that
            ++used_;
            return e.block;
        }
        if (e.hash == hash && e.size == s.size() &&
            std::memcmp(e.block->data, s.data(), s.size()) == 0)
            return e.block;
    }
}

void TextPool::grow() {
    std::vector<Slot> old(slots_.empty() ? 256 : slots_.size() * 2);
    old.swap(slots_);
    size_t mask = slots_.size() - 1;
    for (const Slot& e : old) {
        if (!e.block) continue;
        size_t i = e.hash & mask;
        while (slots_[i].block) i = (i + 1) & mask;
        slots_[i] = e;
    }
}

}  // namespace velora_core
