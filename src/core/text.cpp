#include "core/text.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace velora_core::detail {

TextBlock absent_block{TextBlock::kImmortal, 0};

TextBlock* make_block(std::string_view s) {
    if (s.size() > UINT32_MAX) throw std::length_error("text longer than 4 GiB");
    void* mem = std::malloc(sizeof(TextBlock) + s.size());
    if (!mem) throw std::bad_alloc();
    auto* b = static_cast<TextBlock*>(mem);
    new (&b->refs) std::atomic<uint32_t>(1);
    b->size = static_cast<uint32_t>(s.size());
    std::memcpy(b->data, s.data(), s.size());
    return b;
}

void release_block(TextBlock* b) noexcept {
    if (!b || b->refs.load(std::memory_order_relaxed) == TextBlock::kImmortal) return;
    // acq_rel: the thread that frees the block must see every write made through other references.
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) std::free(b);
}

}  // namespace velora_core::detail

namespace velora_core {

Text TextPool::intern(std::string_view s) {
    if (s.empty()) return Text();
    auto it = set_.find(s);
    if (it != set_.end()) return *it;
    return *set_.emplace(s).first;
}

}  // namespace velora_core
