#pragma once
// Identifier and name texts of the feed records.
//
// A national feed repeats the same few hundred thousand identifiers tens of millions of times (the
// trip id on every stop time of the trip, the stop id on every call at the stop). `Text` is
// therefore one pointer to an immutable, reference-counted block, so that equal texts can share
// one allocation (see `TextPool`) and copying a record costs a few counter increments instead of
// string copies. The empty text is the null pointer and needs no allocation.
//
// `OptText` is an optional text in the same eight bytes: absent is a distinguished static block,
// which keeps "absent" and "present but empty" apart as the records require.
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace velora_core {

namespace detail {
struct TextBlock {
    // Blocks with `refs == kImmortal` are static and never counted or freed.
    static constexpr uint32_t kImmortal = UINT32_MAX;
    std::atomic<uint32_t> refs;
    uint32_t size;
    char data[];  // `size` bytes, not NUL-terminated
};
TextBlock* make_block(std::string_view s);
void release_block(TextBlock* b) noexcept;
inline void retain_block(TextBlock* b) noexcept {
    // Relaxed is enough for an increment: the caller already holds a reference.
    if (b && b->refs.load(std::memory_order_relaxed) != TextBlock::kImmortal)
        b->refs.fetch_add(1, std::memory_order_relaxed);
}
extern TextBlock absent_block;
}  // namespace detail

class Text {
  public:
    Text() noexcept = default;
    Text(std::string_view s) : block_(s.empty() ? nullptr : detail::make_block(s)) {}
    Text(const char* s) : Text(std::string_view(s)) {}
    Text(const std::string& s) : Text(std::string_view(s)) {}
    Text(const Text& o) noexcept : block_(o.block_) { detail::retain_block(block_); }
    Text(Text&& o) noexcept : block_(o.block_) { o.block_ = nullptr; }
    Text& operator=(const Text& o) noexcept {
        detail::retain_block(o.block_);
        detail::release_block(block_);
        block_ = o.block_;
        return *this;
    }
    Text& operator=(Text&& o) noexcept {
        if (this != &o) {
            detail::release_block(block_);
            block_ = o.block_;
            o.block_ = nullptr;
        }
        return *this;
    }
    ~Text() { detail::release_block(block_); }

    std::string_view view() const noexcept {
        return block_ ? std::string_view(block_->data, block_->size) : std::string_view();
    }
    operator std::string_view() const noexcept { return view(); }
    const char* data() const noexcept { return block_ ? block_->data : ""; }
    size_t size() const noexcept { return block_ ? block_->size : 0; }
    bool empty() const noexcept { return size() == 0; }
    std::string str() const { return std::string(view()); }

    friend bool operator==(const Text& a, const Text& b) noexcept {
        return a.block_ == b.block_ || a.view() == b.view();
    }
    friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
    friend auto operator<=>(const Text& a, const Text& b) noexcept { return a.view() <=> b.view(); }

  private:
    friend class OptText;
    explicit Text(detail::TextBlock* b) noexcept : block_(b) {}
    detail::TextBlock* block_ = nullptr;
};

// An optional `Text` with the interface of std::optional<Text>, in one pointer.
class OptText {
  public:
    OptText() noexcept : text_(&detail::absent_block) {}
    OptText(std::nullopt_t) noexcept : OptText() {}
    OptText(Text t) noexcept : text_(std::move(t)) {}
    OptText(std::string_view s) : text_(s) {}
    OptText(const char* s) : text_(s) {}
    OptText(const std::string& s) : text_(s) {}
    OptText(const std::optional<std::string>& s) : OptText() {
        if (s) text_ = Text(*s);
    }
    OptText& operator=(std::nullopt_t) noexcept {
        text_ = Text(&detail::absent_block);
        return *this;
    }

    bool has_value() const noexcept { return text_.block_ != &detail::absent_block; }
    explicit operator bool() const noexcept { return has_value(); }
    const Text& operator*() const noexcept { return text_; }
    const Text* operator->() const noexcept { return &text_; }
    const Text& value() const {
        if (!has_value()) throw std::bad_optional_access();
        return text_;
    }
    std::string_view value_or(std::string_view fallback) const noexcept {
        return has_value() ? text_.view() : fallback;
    }
    // The text when present, the empty text when absent: the form CSV output needs.
    std::string_view view_or_empty() const noexcept { return has_value() ? text_.view() : ""; }
    void reset() noexcept { *this = std::nullopt; }

    friend bool operator==(const OptText& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const OptText& a, const OptText& b) noexcept {
        return a.has_value() == b.has_value() && (!a.has_value() || a.text_ == b.text_);
    }
    friend bool operator==(const OptText& a, std::string_view b) noexcept {
        return a.has_value() && a.text_ == b;
    }

  private:
    Text text_;
};

// Hands out one shared `Text` per distinct content. Readers keep one pool for the duration of a
// load so that repeated identifiers share their allocation; the pool itself is dropped afterwards
// and the texts live on in the records.
class TextPool {
  public:
    Text intern(std::string_view s);
    size_t size() const noexcept { return set_.size(); }

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
        size_t operator()(const Text& t) const noexcept { return (*this)(t.view()); }
    };
    struct Eq {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };
    std::unordered_set<Text, Hash, Eq> set_;
};

}  // namespace velora_core
