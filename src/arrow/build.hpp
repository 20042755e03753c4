#pragma once
// Column builders: each turns one member of a list of records into one Arrow column. A table is
// built in one pass over the records (`build_table`), every builder taking its value from each
// record in turn, so that records laid out one after another are read once, not once per column;
// a large table in two halves, one on each core.
//
// A builder is given a getter, a function of the record returning the member's value: a number,
// a text (`Text`, `std::string_view`), a date, or an optional of one of these (`std::optional`,
// `OptText`, the sentinel optionals), an absent value becoming a null and making the column
// nullable.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "arrow/table.hpp"
#include "core/cores.hpp"
#include "core/optional.hpp"
#include "core/records.hpp"
#include "core/text.hpp"

namespace velora_arrow::build {

// ---- Values and their optionals ----------------------------------------------------------------

template <class V>
struct Optional {
    static constexpr bool nullable = false;
    static bool present(const V&) noexcept { return true; }
    static const V& value(const V& v) noexcept { return v; }
};
template <class V>
struct Optional<std::optional<V>> {
    static constexpr bool nullable = true;
    static bool present(const std::optional<V>& v) noexcept { return v.has_value(); }
    static const V& value(const std::optional<V>& v) noexcept { return *v; }
};
template <class V, class Traits>
struct Optional<velora_core::SentinelOptional<V, Traits>> {
    using O = velora_core::SentinelOptional<V, Traits>;
    static constexpr bool nullable = true;
    static bool present(const O& v) noexcept { return v.has_value(); }
    static V value(const O& v) noexcept { return *v; }
};
template <>
struct Optional<velora_core::OptText> {
    static constexpr bool nullable = true;
    static bool present(const velora_core::OptText& v) noexcept { return v.has_value(); }
    static const velora_core::Text& value(const velora_core::OptText& v) noexcept { return *v; }
};

template <class R, class Get>
using Value = std::remove_cvref_t<std::invoke_result_t<const Get&, const R&>>;

template <class T>
constexpr const char* kFormat = nullptr;
template <>
inline constexpr const char* kFormat<int8_t> = "c";
template <>
inline constexpr const char* kFormat<uint8_t> = "C";
template <>
inline constexpr const char* kFormat<int16_t> = "s";
template <>
inline constexpr const char* kFormat<uint16_t> = "S";
template <>
inline constexpr const char* kFormat<int32_t> = "i";
template <>
inline constexpr const char* kFormat<uint32_t> = "I";
template <>
inline constexpr const char* kFormat<int64_t> = "l";
template <>
inline constexpr const char* kFormat<double> = "g";

// A time of day in seconds as the int32 the tables hold; beyond its range (596523 hours) none.
inline std::optional<int32_t> seconds_of_day(std::optional<uint32_t> s) noexcept {
    if (!s || *s > uint32_t(INT32_MAX)) return std::nullopt;
    return int32_t(*s);
}
inline std::optional<int32_t> seconds_of_day(velora_core::OptSeconds s) noexcept {
    return seconds_of_day(s.to_std());
}

// Days since 1970-01-01, the value of Arrow's date32.
inline int32_t days(velora_core::Date d) noexcept {
    return int32_t(std::chrono::sys_days(d).time_since_epoch().count());
}

// ---- Validity ----------------------------------------------------------------------------------

class Validity {
  public:
    void init(size_t n) {
        bits_ = Memory::zeroed((n + 7) / 8);
        p_ = bits_->as<uint8_t>();
    }
    // Room for `n` values, those set so far kept.
    void grow(size_t n) {
        Memory::grow(bits_, (n + 7) / 8);
        p_ = bits_->as<uint8_t>();
    }
    void set(size_t i) noexcept { p_[i >> 3] |= uint8_t(1u << (i & 7)); }
    void null() noexcept { ++nulls_; }
    int64_t nulls() const noexcept { return nulls_; }
    // The nulls counted by a copy that set the bits of another range of the same bitmap.
    void join(const Validity& other) noexcept { nulls_ += other.nulls_; }
    // The bitmap, or none when every value is present.
    Buffer finish() { return nulls_ ? Buffer(std::move(bits_)) : Buffer(); }

  private:
    std::shared_ptr<Memory> bits_;
    uint8_t* p_ = nullptr;
    int64_t nulls_ = 0;
};

// ---- Strings -----------------------------------------------------------------------------------

// A plain string column (or a dictionary's values) from texts given one by one: "u" with int32
// offsets, or "U" with int64 ones when the text exceeds what int32 offsets reach.
class StringData {
  public:
    void reserve(size_t n) { offsets_.reserve(n + 1); }
    void add(std::string_view s) {
        data_.append(s);
        offsets_.push_back(int64_t(data_.size()));
    }
    void add_null() { offsets_.push_back(int64_t(data_.size())); }
    size_t count() const noexcept { return offsets_.size() - 1; }
    // The format and the offsets and data buffers.
    std::tuple<std::string, Buffer, Buffer> finish() const;

  private:
    std::vector<int64_t> offsets_{0};
    std::string data_;
};

// Distinct texts in first-seen order, and the index of each.
//
// Equal texts of a feed usually share one block (the readers intern them), so a text is first
// looked up by its address, one probe of a small table that never reads the text itself; only an
// address seen for the first time costs a comparison of contents, and equal contents at different
// addresses still get one index. A `Text`'s address alone names its block, and so its length;
// other texts (views into a document) are known by address and length together.
//
// Invariant: every text looked up stays alive at its address while the index is used (the
// records a table is built from do), so an address never comes to name another text.
class DictIndex {
  public:
    DictIndex();
    [[gnu::always_inline]] int32_t of(const velora_core::Text& t) {
        const char* key = t.data();  // the block's bytes: no read of the block
        return of_key(key, 0, [&] { return t.view(); });
    }
    [[gnu::always_inline]] int32_t of(std::string_view s) {
        return of_key(s.data(), s.size() + 1, [s] { return s; });
    }
    // Starts loading the table slot where a text will be looked up, ahead of the look-up: on a
    // long list the table is out of the nearer caches by the time a record asks for it.
    void prefetch(const velora_core::Text& t) const noexcept {
        __builtin_prefetch(&addresses_[home(t.data())]);
    }
    void prefetch(std::string_view s) const noexcept {
        __builtin_prefetch(&addresses_[home(s.data())]);
    }
    // The index of a text known by its contents alone, added if new.
    int32_t of_contents(std::string_view s) { return by_text(s); }
    // For texts that are all `Text`s of one interner, whose equal contents share one block: an
    // address new to the index is then a text new to it, which is added without a look at its
    // contents. The contents table catches up only when a look-up by contents asks for it.
    void trust_addresses() noexcept { trusted_ = true; }
    const std::vector<std::string_view>& values() const noexcept { return values_; }

  private:
    struct AddressSlot {
        const char* data = nullptr;  // null: free
        size_t size_key = 0;         // 0 for a Text, else the length + 1
        int32_t index = 0;
    };
    struct TextSlot {
        uint32_t hash = 0;
        int32_t index = -1;  // -1: free
    };
    // Fibonacci hashing: the top bits of the address times 2^64 / phi. Blocks lie at regular
    // distances, which the low bits of a product would keep in clusters.
    size_t home(const char* p) const noexcept {
        return size_t((uint64_t(reinterpret_cast<uintptr_t>(p)) * 0x9e3779b97f4a7c15ULL) >>
                      address_shift_);
    }
    template <class View>
    [[gnu::always_inline]] int32_t of_key(const char* key, size_t size_key, View view) {
        if (key == last_key_ && size_key == last_size_key_) return last_;
        int32_t k;
        if (!key) {
            k = by_text(view());  // an empty view without an address
        } else {
            size_t mask = addresses_.size() - 1;
            for (size_t i = home(key);; i = (i + 1) & mask) {
                AddressSlot& slot = addresses_[i];
                if (slot.data == key && slot.size_key == size_key) {
                    k = slot.index;
                    break;
                }
                if (!slot.data) {
                    k = add_address(key, size_key, view(), i);
                    break;
                }
            }
        }
        last_key_ = key;
        last_size_key_ = size_key;
        last_ = k;
        return k;
    }
    int32_t add_address(const char* key, size_t size_key, std::string_view s, size_t slot);
    int32_t by_text(std::string_view s);
    void index_contents();
    void grow_addresses();
    void grow_texts();
    void rehash_texts(size_t slots);
    // Puts `t`, whose text is in no slot yet, in the first free slot from its home.
    void place_text(TextSlot t) noexcept;

    const char* last_key_ = nullptr;
    size_t last_size_key_ = SIZE_MAX;  // no key has this: the first look-up misses
    int32_t last_ = 0;
    std::vector<AddressSlot> addresses_;  // 2^(64 - address_shift_) long, at most half used
    unsigned address_shift_ = 58;
    size_t addresses_used_ = 0;
    std::vector<TextSlot> texts_;  // a power of two long, at most half used
    std::vector<std::string_view> values_;
    // Invariant: texts_ holds values_[0, indexed_); the rest were added by address alone
    // (`trusted_`), and their contents are distinct from every other value's.
    size_t indexed_ = 0;
    bool trusted_ = false;
};

// The dictionary of `index` as a string column.
std::shared_ptr<const Column> dictionary_column(const DictIndex& index);

// ---- Column builders ---------------------------------------------------------------------------
//
// Each has `init<R>(n)`, `push(record, i)` for i = 0 .. n-1 in order, and `finish<R>(n)`. A
// builder that is `kSplittable` may also be copied right after `init`: the copy pushes the records
// of a later range into the same buffers, and `join(copy, from, to)` then takes in what the copy
// counted (nulls, texts), as if one builder had pushed every record in order. Ranges start at a
// multiple of 8 records, so that no two of them share a byte of a bitmap.
// Values buffers start zeroed, so a builder writes only values that are not zero: a page that
// would only receive zeros (an all-null column, a code that is 0 throughout) is never touched and
// costs no memory (see Memory).
//
// For records that come a chunk at a time (see Streamed), a builder also has `grow<R>(n)`, room
// for n records with those pushed so far kept (a first call stands for `init`).

template <class T, class Get>
class Number {
  public:
    Number(const char* name, Get get) : name_(name), get_(std::move(get)) {}
    template <class R>
    void init(size_t n) {
        values_ = Memory::zeroed(n * sizeof(T));
        out_ = values_->as<T>();
        if constexpr (Optional<Value<R, Get>>::nullable) valid_.init(n);
    }
    template <class R>
    void push(const R& r, size_t i) {
        using V = Value<R, Get>;
        const auto& v = get_(r);
        if constexpr (Optional<V>::nullable) {
            if (!Optional<V>::present(v)) {
                valid_.null();
                return;
            }
            valid_.set(i);
        }
        T x = static_cast<T>(Optional<V>::value(v));
        if (x != T{}) out_[i] = x;
    }
    static constexpr bool kSplittable = true;
    void join(const auto& other, size_t, size_t) noexcept { valid_.join(other.valid_); }
    template <class R>
    void grow(size_t n) {
        Memory::grow(values_, n * sizeof(T));
        out_ = values_->as<T>();
        if constexpr (Optional<Value<R, Get>>::nullable) valid_.grow(n);
    }
    template <class R>
    Column finish(size_t n) {
        constexpr bool nullable = Optional<Value<R, Get>>::nullable;
        Column c{name_, kFormat<T>, nullable, int64_t(n), valid_.nulls(), {}, nullptr};
        c.buffers = {valid_.finish(), std::move(values_)};
        return c;
    }

  private:
    const char* name_;
    Get get_;
    std::shared_ptr<Memory> values_;
    T* out_ = nullptr;
    Validity valid_;
};

// A date column, date32 (days since 1970-01-01).
template <class Get>
class Dates {
  public:
    Dates(const char* name, Get get) : name_(name), get_(std::move(get)) {}
    template <class R>
    void init(size_t n) {
        values_ = Memory::zeroed(n * 4);
        out_ = values_->as<int32_t>();
        if constexpr (Optional<Value<R, Get>>::nullable) valid_.init(n);
    }
    template <class R>
    void push(const R& r, size_t i) {
        using V = Value<R, Get>;
        const auto& v = get_(r);
        if constexpr (Optional<V>::nullable) {
            if (!Optional<V>::present(v)) {
                valid_.null();
                return;
            }
            valid_.set(i);
        }
        out_[i] = days(Optional<V>::value(v));
    }
    static constexpr bool kSplittable = true;
    void join(const auto& other, size_t, size_t) noexcept { valid_.join(other.valid_); }
    template <class R>
    void grow(size_t n) {
        Memory::grow(values_, n * 4);
        out_ = values_->as<int32_t>();
        if constexpr (Optional<Value<R, Get>>::nullable) valid_.grow(n);
    }
    template <class R>
    Column finish(size_t n) {
        constexpr bool nullable = Optional<Value<R, Get>>::nullable;
        Column c{name_, "tdD", nullable, int64_t(n), valid_.nulls(), {}, nullptr};
        c.buffers = {valid_.finish(), std::move(values_)};
        return c;
    }

  private:
    const char* name_;
    Get get_;
    std::shared_ptr<Memory> values_;
    int32_t* out_ = nullptr;
    Validity valid_;
};

// A boolean column ("b", one bit per value).
template <class Get>
class Boolean {
  public:
    Boolean(const char* name, Get get) : name_(name), get_(std::move(get)) {}
    template <class R>
    void init(size_t n) {
        values_ = Memory::zeroed((n + 7) / 8);
        out_ = values_->as<uint8_t>();
        if constexpr (Optional<Value<R, Get>>::nullable) valid_.init(n);
    }
    template <class R>
    void push(const R& r, size_t i) {
        using V = Value<R, Get>;
        const auto& v = get_(r);
        if constexpr (Optional<V>::nullable) {
            if (!Optional<V>::present(v)) {
                valid_.null();
                return;
            }
            valid_.set(i);
        }
        if (Optional<V>::value(v)) out_[i >> 3] |= uint8_t(1u << (i & 7));
    }
    static constexpr bool kSplittable = true;
    void join(const auto& other, size_t, size_t) noexcept { valid_.join(other.valid_); }
    template <class R>
    void grow(size_t n) {
        Memory::grow(values_, (n + 7) / 8);
        out_ = values_->as<uint8_t>();
        if constexpr (Optional<Value<R, Get>>::nullable) valid_.grow(n);
    }
    template <class R>
    Column finish(size_t n) {
        constexpr bool nullable = Optional<Value<R, Get>>::nullable;
        Column c{name_, "b", nullable, int64_t(n), valid_.nulls(), {}, nullptr};
        c.buffers = {valid_.finish(), std::move(values_)};
        return c;
    }

  private:
    const char* name_;
    Get get_;
    std::shared_ptr<Memory> values_;
    uint8_t* out_ = nullptr;
    Validity valid_;
};

// A dictionary-encoded string column: int32 indices into the distinct texts in first-seen order.
template <class Get>
class Dictionary {
  public:
    Dictionary(const char* name, Get get) : name_(name), get_(std::move(get)) {}
    template <class R>
    void init(size_t n) {
        values_ = Memory::zeroed(n * 4);
        out_ = values_->as<int32_t>();
        if constexpr (Optional<Value<R, Get>>::nullable) valid_.init(n);
    }
    template <class R>
    void push(const R& r, size_t i) {
        using V = Value<R, Get>;
        const auto& v = get_(r);
        if constexpr (Optional<V>::nullable) {
            if (!Optional<V>::present(v)) {
                valid_.null();
                return;
            }
            valid_.set(i);
        }
        int32_t k = index_.of(Optional<V>::value(v));
        if (k) out_[i] = k;
    }
    template <class R>
    void prefetch(const R& r) const noexcept {
        using V = Value<R, Get>;
        const auto& v = get_(r);
        if constexpr (Optional<V>::nullable) {
            if (!Optional<V>::present(v)) return;
        }
        index_.prefetch(Optional<V>::value(v));
    }
    // See DictIndex::trust_addresses.
    void trust_addresses() noexcept { index_.trust_addresses(); }
    static constexpr bool kSplittable = true;
    // The copy numbered its texts from 0 in the order it met them: each becomes the index this
    // builder gives it (a text new to this builder comes after every text it has met, which is
    // the order one builder would have given), and the copy's range is renumbered. An index that
    // does not change is not written, so pages of a column of nulls stay untouched.
    void join(Dictionary& other, size_t from, size_t to) {
        valid_.join(other.valid_);
        const std::vector<int32_t> to_this = indices_of(other);
        bool same = true;
        for (size_t k = 0; k < to_this.size(); ++k) same &= to_this[k] == int32_t(k);
        if (same) return;
        for (size_t i = from; i < to; ++i)
            if (int32_t k = to_this[size_t(out_[i])]; k != out_[i]) out_[i] = k;
    }
    template <class R>
    void grow(size_t n) {
        Memory::grow(values_, n * 4);
        out_ = values_->as<int32_t>();
        if constexpr (Optional<Value<R, Get>>::nullable) valid_.grow(n);
    }
    template <class R>
    Column finish(size_t n) {
        constexpr bool nullable = Optional<Value<R, Get>>::nullable;
        Column c{name_, "i", nullable, int64_t(n), valid_.nulls(), {}, nullptr};
        c.buffers = {valid_.finish(), std::move(values_)};
        c.dictionary = dictionary_column(index_);
        return c;
    }

  private:
    // The index this builder gives each text of `other`, in `other`'s order; texts new to this
    // builder are added.
    std::vector<int32_t> indices_of(const Dictionary& other) {
        const auto& texts = other.index_.values();
        std::vector<int32_t> to_this(texts.size());
        for (size_t k = 0; k < texts.size(); ++k) to_this[k] = index_.of_contents(texts[k]);
        return to_this;
    }

    const char* name_;
    Get get_;
    std::shared_ptr<Memory> values_;
    int32_t* out_ = nullptr;
    Validity valid_;
    DictIndex index_;
};

// A plain string column.
template <class Get>
class String {
  public:
    String(const char* name, Get get) : name_(name), get_(std::move(get)) {}
    static constexpr bool kSplittable = false;  // the texts are appended in order
    template <class R>
    void init(size_t n) {
        data_.reserve(n);
        if constexpr (Optional<Value<R, Get>>::nullable) valid_.init(n);
    }
    template <class R>
    void grow(size_t n) {
        data_.reserve(n);
        if constexpr (Optional<Value<R, Get>>::nullable) valid_.grow(n);
    }
    template <class R>
    void push(const R& r, size_t i) {
        using V = Value<R, Get>;
        const auto& v = get_(r);
        if constexpr (Optional<V>::nullable) {
            if (!Optional<V>::present(v)) {
                valid_.null();
                data_.add_null();
                return;
            }
            valid_.set(i);
        }
        data_.add(std::string_view(Optional<V>::value(v)));
    }
    template <class R>
    Column finish(size_t n) {
        constexpr bool nullable = Optional<Value<R, Get>>::nullable;
        auto [format, offsets, data] = data_.finish();
        Column c{name_, std::move(format), nullable, int64_t(n), valid_.nulls(), {}, nullptr};
        c.buffers = {valid_.finish(), std::move(offsets), std::move(data)};
        return c;
    }

  private:
    const char* name_;
    Get get_;
    StringData data_;
    Validity valid_;
};

// Deduction helpers: num<int32_t>("x", getter), dict("x", getter), ...
template <class T, class Get>
Number<T, Get> num(const char* name, Get get) {
    return {name, std::move(get)};
}
template <class Get>
Dates<Get> date(const char* name, Get get) {
    return {name, std::move(get)};
}
template <class Get>
Boolean<Get> boolean(const char* name, Get get) {
    return {name, std::move(get)};
}
template <class Get>
Dictionary<Get> dict(const char* name, Get get) {
    return {name, std::move(get)};
}
template <class Get>
String<Get> str(const char* name, Get get) {
    return {name, std::move(get)};
}

template <class B, class R>
concept Prefetching = requires(const B& b, const R& r) { b.prefetch(r); };
template <class B, class R>
[[gnu::always_inline]] inline void prefetch_for(const B& b, const R& r) noexcept {
    if constexpr (Prefetching<B, R>) b.prefetch(r);
}

// Pushes rows[from, to) to every builder, in one pass over the rows, row i as record i + shift.
// Builders that look values up in tables (dictionaries) are asked to prefetch for the record
// kPrefetchAhead rows on.
template <class R, class... Builders>
void push_rows(std::span<const R> rows, size_t from, size_t to, size_t shift,
               Builders&... builders) {
    constexpr size_t kPrefetchAhead = 16;
    size_t i = from;
    for (; i + 4 * kPrefetchAhead < to; ++i) {
        // The records further ahead too, so that the look-ups' reads of them find them near.
        __builtin_prefetch(&rows[i + 4 * kPrefetchAhead]);
        (prefetch_for(builders, rows[i + kPrefetchAhead]), ...);
        (builders.push(rows[i], i + shift), ...);
    }
    for (; i + kPrefetchAhead < to; ++i) {
        (prefetch_for(builders, rows[i + kPrefetchAhead]), ...);
        (builders.push(rows[i], i + shift), ...);
    }
    for (; i < to; ++i) (builders.push(rows[i], i + shift), ...);
}

// Tables of at least this many rows are built on two threads when the process may run on two
// processors: below it, starting a thread costs more than half the work.
inline constexpr size_t kTwoThreadRows = size_t(1) << 16;

// Pushes every row, the second half on a thread of its own when that pays (see kSplittable).
template <class R, class... Builders>
void push_all(std::span<const R> rows, Builders&... builders) {
    size_t n = rows.size();
    if constexpr ((Builders::kSplittable && ...)) {
        if (n >= kTwoThreadRows && velora_core::available_cores() > 1) {
            const size_t mid = n / 2 & ~size_t(63);
            std::tuple<Builders...> second(builders...);
            std::exception_ptr failed;
            {
                // Joined before this block ends, whatever the first half does.
                std::jthread helper;
                try {
                    helper = std::jthread([&] {
                        try {
                            std::apply([&](auto&... b) { push_rows(rows, mid, n, 0, b...); },
                                       second);
                        } catch (...) {
                            failed = std::current_exception();
                        }
                    });
                } catch (const std::system_error&) {  // no thread to be had: one does it all
                    push_rows(rows, 0, n, 0, builders...);
                    return;
                }
                push_rows(rows, 0, mid, 0, builders...);
            }
            if (failed) std::rethrow_exception(failed);
            std::apply([&](auto&... b) { (builders.join(b, mid, n), ...); }, second);
            return;
        }
    }
    push_rows(rows, 0, n, 0, builders...);
}

// The table of `rows`, one column per builder.
template <class R, class... Builders>
Table build_table(std::span<const R> rows, Builders... builders) {
    size_t n = rows.size();
    (builders.template init<R>(n), ...);
    push_all(rows, builders...);
    Table t;
    t.num_rows = int64_t(n);
    t.columns.reserve(sizeof...(Builders));
    (t.columns.push_back(builders.template finish<R>(n)), ...);
    return t;
}

template <class R, class... Builders>
Table build_table(std::span<const R> rows, std::tuple<Builders...> builders) {
    return std::apply([&](auto&... b) { return build_table(rows, std::move(b)...); }, builders);
}

// A table of records that come a chunk at a time, in order, each chunk pushed and then let go
// (a file parsed straight into columns). The buffers grow as records come, at least doubling, so
// that a mapped buffer is remapped a few times, never copied; room past the last record is
// address space only.
template <class R, class... Builders>
class Streamed {
  public:
    explicit Streamed(std::tuple<Builders...> builders) : builders_(std::move(builders)) {}

    // Records whose texts are all `Text`s of one interner, equal texts one block: the dictionary
    // columns then never look at a text's contents (see DictIndex::trust_addresses).
    void trust_addresses() noexcept {
        auto trust = [](auto& b) {
            if constexpr (requires { b.trust_addresses(); }) b.trust_addresses();
        };
        std::apply([&](auto&... b) { (trust(b), ...); }, builders_);
    }
    // Room for `n` records in all, for a caller that knows about how many will come.
    void expect(size_t n) {
        if (n > room_) grow(n);
    }
    void add(std::span<const R> rows) {
        if (rows.empty()) return;
        if (n_ + rows.size() > room_) grow(std::max(n_ + rows.size(), room_ * 2));
        std::apply([&](auto&... b) { push_rows(rows, 0, rows.size(), n_, b...); }, builders_);
        n_ += rows.size();
    }
    Table finish() {
        if (!room_) grow(0);  // an empty table still has its (empty) buffers
        Table t;
        t.num_rows = int64_t(n_);
        t.columns.reserve(sizeof...(Builders));
        std::apply([&](auto&... b) { (t.columns.push_back(b.template finish<R>(n_)), ...); },
                   builders_);
        return t;
    }

  private:
    void grow(size_t n) {
        std::apply([&](auto&... b) { (b.template grow<R>(n), ...); }, builders_);
        room_ = n;
    }
    std::tuple<Builders...> builders_;
    size_t n_ = 0;
    size_t room_ = 0;
};
template <class R, class... Builders>
Streamed<R, Builders...> streamed(std::tuple<Builders...> builders) {
    return Streamed<R, Builders...>(std::move(builders));
}

}  // namespace velora_arrow::build
