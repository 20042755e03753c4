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
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora_core {

namespace detail {
struct TextBlock {
    // Blocks with `refs == kImmortal` are static and never counted or freed.
    static constexpr uint32_t kImmortal = UINT32_MAX;
    std::atomic<uint32_t> refs;
    uint32_t size;
    char data[];  // `size` bytes, not NUL-terminated
};
// A new block holding a copy of `s`, counting `refs` references.
TextBlock* make_block(std::string_view s, uint32_t refs = 1);
// The counted part of `release_block`: `b` is neither null nor immortal.
void release_counted(TextBlock* b, uint32_t n) noexcept;
// Gives up `n` references at once (n >= 1); the block is freed when they were the last. Null and
// immortal blocks (the empty and the absent text, what every moved-from or fresh field holds) are
// settled inline, without a call.
inline void release_block(TextBlock* b, uint32_t n = 1) noexcept {
    if (!b || b->refs.load(std::memory_order_relaxed) == TextBlock::kImmortal) return;
    release_counted(b, n);
}
// Adds `n` references. Relaxed is enough for an increment: the caller already holds a reference.
inline void retain_block(TextBlock* b, uint32_t n = 1) noexcept {
    if (b && b->refs.load(std::memory_order_relaxed) != TextBlock::kImmortal)
        b->refs.fetch_add(n, std::memory_order_relaxed);
}
extern TextBlock absent_block;

// Word loads for hashing and comparing short texts. Texts are packed into words as they lie in
// memory, so two texts of one length are equal exactly when their words are: the packing must be
// the little-endian one for the zero padding below to sit above the text's bytes.
static_assert(std::endian::native == std::endian::little);
inline uint64_t load_word(const char* p) noexcept {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
// The `n` bytes at `p` (n <= 8) as one word padded with zero bytes, reading no byte outside them.
inline uint64_t load_upto8(const char* p, size_t n) noexcept {
    if (n >= 8) return load_word(p);
    if (n >= 4) {
        // Two four-byte loads that overlap in the middle: the overlapping bytes are the same
        // bytes at the same places, so or-ing them is harmless.
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        return lo | uint64_t(hi) << (8 * (n - 4));
    }
    if (n == 0) return 0;
    // One to three bytes: the first, the middle and the last cover them all.
    auto byte = [p](size_t i) { return uint64_t(uint8_t(p[i])); };
    return byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
}
}  // namespace detail

// A hash of a text's bytes for the pool and the readers' tables: eight bytes a step, then a final
// mix that spreads every input bit over the low bits the tables index with.
inline uint32_t text_hash(std::string_view s) noexcept {
    const char* p = s.data();
    size_t n = s.size();
    uint64_t h = 0xcbf29ce484222325ULL ^ n;
    for (; n > 8; n -= 8, p += 8) {
        h = (h ^ detail::load_word(p)) * 0x9e3779b97f4a7c15ULL;
        h ^= h >> 29;
    }
    h = (h ^ detail::load_upto8(p, n)) * 0x9e3779b97f4a7c15ULL;
    h ^= h >> 32;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return uint32_t(h);
}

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

    // The text on block `b` (null for the empty text). `adopt` takes over a reference the caller
    // holds; `share` adds one.
    static Text adopt(detail::TextBlock* b) noexcept { return Text(b); }
    static Text share(detail::TextBlock* b) noexcept {
        detail::retain_block(b);
        return Text(b);
    }

    friend bool operator==(const Text& a, const Text& b) noexcept {
        return a.block_ == b.block_ || a.view() == b.view();
    }
    friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
    friend auto operator<=>(const Text& a, const Text& b) noexcept { return a.view() <=> b.view(); }

  private:
    friend class OptText;
    friend class RetainRun;
    friend class UnpublishedTexts;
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
    friend class RetainRun;
    friend class UnpublishedTexts;
    Text text_;
};

// Copies texts now and adds the references they hold later, in one step per run of copies of the
// same block. Copying millions of records one by one would cost an atomic increment per text,
// while a member often repeats from one record to the next (the trip id of consecutive stop
// times, an absent headsign): one `RetainRun` per such member sums the references owed to the
// block of the current run and adds them when the run ends, and at `flush`.
//
// Invariant: a text made by `copy` owns a reference that its block does not count yet, so until
// `flush` (which the destructor calls) no such copy may be released, assigned over or handed to
// other code; the text copied from keeps the block alive meanwhile. Callers build the copies into
// objects that nothing else can reach before the run is flushed.
class RetainRun {
  public:
    RetainRun() = default;
    RetainRun(const RetainRun&) = delete;
    RetainRun& operator=(const RetainRun&) = delete;
    ~RetainRun() { flush(); }

    // Reads only the pointer, not the block: the immortal check waits for the flush.
    Text copy(const Text& t) noexcept {
        if (t.block_ != block_ || count_ == UINT32_MAX - 1) {
            flush();
            block_ = t.block_;
        }
        ++count_;
        return Text(t.block_);
    }
    OptText copy(const OptText& t) noexcept { return OptText(copy(t.text_)); }
    void flush() noexcept {
        if (count_) detail::retain_block(block_, count_);
        count_ = 0;
    }

  private:
    detail::TextBlock* block_ = nullptr;
    uint32_t count_ = 0;
};

// Reference counting without atomic instructions, for a reader that builds its records on one
// thread. Invariant: every text passed here is on a block that this thread made during the build
// and that nothing outside the build can reach yet (no other thread, no object handed out), so no
// other thread can count it concurrently and a plain load and store is an exact count. The build
// publishes its records when it returns (a return is a sequenced-before edge for whoever takes
// them, and handing them to another thread synchronises as usual); from then on only the atomic
// counting of `Text` applies.
class UnpublishedTexts {
  public:
    // A copy of `t`.
    static Text copy(const Text& t) noexcept {
        detail::TextBlock* b = t.block_;
        if (b) {
            uint32_t r = b->refs.load(std::memory_order_relaxed);
            if (r != detail::TextBlock::kImmortal) b->refs.store(r + 1, std::memory_order_relaxed);
        }
        return Text(b);
    }
    // The block of `t` (null for the empty text).
    static detail::TextBlock* block(const Text& t) noexcept { return t.block_; }
    // The block of `t` and the reference `t` held on it, handed to the caller; `t` is empty.
    static detail::TextBlock* take(Text& t) noexcept {
        detail::TextBlock* b = t.block_;
        t.block_ = nullptr;
        return b;
    }
    // The text inside `t`: the absent text is an immortal block.
    static Text& inner(OptText& t) noexcept { return t.text_; }
    // Gives up the reference `t` holds (freeing the block when it was the last); `t` is empty.
    static void reset(Text& t) noexcept {
        detail::TextBlock* b = t.block_;
        t.block_ = nullptr;
        if (!b) return;
        uint32_t r = b->refs.load(std::memory_order_relaxed);
        if (r == detail::TextBlock::kImmortal) return;
        if (r == 1)
            std::free(b);
        else
            b->refs.store(r - 1, std::memory_order_relaxed);
    }
};

// Hands out one shared `Text` per distinct content. Readers keep one pool for the duration of a
// load so that repeated identifiers share their allocation; the pool itself is dropped afterwards
// and the texts live on in the records.
//
// The pool is one flat table probed linearly (no node per text): each slot holds the block, the
// text's hash and its length, so that a probe only reads a block whose hash and length agree.
class TextPool {
  public:
    TextPool() = default;
    TextPool(const TextPool&) = delete;
    TextPool& operator=(const TextPool&) = delete;
    ~TextPool();

    Text intern(std::string_view s) {
        return s.empty() ? Text() : Text::share(block(s, text_hash(s)));
    }
    // The pool's block holding `s`, which is not empty, made when new; `hash` is `text_hash(s)`.
    // The pool keeps its own reference: the block lives at least as long as the pool.
    detail::TextBlock* block(std::string_view s, uint32_t hash);
    size_t size() const noexcept { return used_; }

  private:
    struct Slot {
        detail::TextBlock* block = nullptr;  // null: a free slot
        uint32_t hash = 0;
        uint32_t size = 0;
    };
    void grow();

    std::vector<Slot> slots_;  // a power of two long, at most half used
    size_t used_ = 0;
};

}  // namespace velora_core
