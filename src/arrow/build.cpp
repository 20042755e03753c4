/*
 * Turns collected texts into Arrow offset and data buffers, and runs DictIndex's two
 * open-addressing tables. The address table answers repeated texts without reading them, and the
 * contents table gives equal texts at different addresses one index. Texts added by address alone
 * under trust are put into the contents table lazily, on the next look-up by contents.
 * dictionary_column then emits the values in index order.
 */
#include "arrow/build.hpp"

#include <bit>

namespace velora_arrow::build {

std::tuple<std::string, Buffer, Buffer> StringData::finish() const {
    size_t n = count();
    auto data = Memory::zeroed(data_.size());
    std::memcpy(data->data(), data_.data(), data_.size());
    // Offsets are cumulative end positions, so the largest is data_.size(). Once that fits in
    // int32, every offset narrows without loss.
    if (data_.size() <= size_t(INT32_MAX)) {
        auto offsets = Memory::zeroed((n + 1) * 4);
        int32_t* o = offsets->as<int32_t>();
        for (size_t i = 0; i <= n; ++i) o[i] = int32_t(offsets_[i]);
        return {"u", std::move(offsets), std::move(data)};
    }
    // Otherwise the int64 offsets are copied unchanged, (n + 1) * 8 bytes.
    auto offsets = Memory::zeroed((n + 1) * 8);
    std::memcpy(offsets->data(), offsets_.data(), (n + 1) * 8);
    return {"U", std::move(offsets), std::move(data)};
}

DictIndex::DictIndex() : addresses_(64), texts_(64) {}

int32_t DictIndex::add_address(const char* key, size_t size_key, std::string_view s, size_t slot) {
    int32_t k;
    if (trusted_ && size_key == 0) {
        // A block new to the index holds a text new to it (see trust_addresses).
        k = int32_t(values_.size());
        values_.push_back(s);
    } else {
        k = by_text(s);
    }
    addresses_[slot] = {key, size_key, k};
    // Load stays at most half: a 64-slot table grows when its 33rd address is stored.
    if (++addresses_used_ * 2 > addresses_.size()) grow_addresses();
    return k;
}

int32_t DictIndex::by_text(std::string_view s) {
    // Catch up on texts added by address alone first; otherwise an existing text could get a
    // second index.
    if (indexed_ < values_.size()) index_contents();
    uint32_t h = velora_core::text_hash(s);
    size_t mask = texts_.size() - 1;
    // Linear probing ends because the table is never more than half full.
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        TextSlot& slot = texts_[i];
        if (slot.index < 0) {
            int32_t k = int32_t(values_.size());
            values_.push_back(s);
            indexed_ = values_.size();
            slot = {h, k};
            if (values_.size() * 2 > texts_.size()) grow_texts();
            return k;
        }
        if (slot.hash == h && values_[size_t(slot.index)] == s) return slot.index;
    }
}

void DictIndex::index_contents() {
    // Size the table for all values first: 40 values give bit_ceil(81) = 128 slots.
    if (values_.size() * 2 > texts_.size()) rehash_texts(std::bit_ceil(values_.size() * 2 + 1));
    // Distinct contents (see `indexed_`): each goes to the first free slot, with no comparison.
    for (size_t k = indexed_; k < values_.size(); ++k)
        place_text({velora_core::text_hash(values_[k]), int32_t(k)});
    indexed_ = values_.size();
}

void DictIndex::grow_addresses() {
    std::vector<AddressSlot> old(addresses_.size() * 2);
    old.swap(addresses_);
    // Doubling the table takes one more top bit of the product: 64 slots with shift 58 become 128
    // slots with shift 57.
    --address_shift_;
    size_t mask = addresses_.size() - 1;
    for (const AddressSlot& a : old) {
        if (!a.data) continue;
        size_t i = home(a.data);
        while (addresses_[i].data) i = (i + 1) & mask;
        addresses_[i] = a;
    }
}

void DictIndex::grow_texts() {
    rehash_texts(texts_.size() * 2);
}

void DictIndex::rehash_texts(size_t slots) {
    std::vector<TextSlot> old(slots);
    old.swap(texts_);
    // Entries are re-placed by their stored hash, with no text read again.
    for (const TextSlot& t : old)
        if (t.index >= 0) place_text(t);
}

void DictIndex::place_text(TextSlot t) noexcept {
    size_t mask = texts_.size() - 1;
    size_t i = t.hash & mask;
    while (texts_[i].index >= 0) i = (i + 1) & mask;
    texts_[i] = t;
}

std::shared_ptr<const Column> dictionary_column(const DictIndex& index) {
    StringData data;
    data.reserve(index.values().size());
    for (std::string_view s : index.values()) data.add(s);
    auto [format, offsets, bytes] = data.finish();
    auto c = std::make_shared<Column>();
    c->format = std::move(format);
    c->length = int64_t(data.count());
    // Dictionary values hold no nulls, so the validity buffer is absent.
    c->buffers = {nullptr, std::move(offsets), std::move(bytes)};
    return c;
}

}  // namespace velora_arrow::build
