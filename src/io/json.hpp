#pragma once
// JSON values, reader, writers and JSON Pointer (RFC 8259, RFC 6901).
//
// A value is a 16-byte handle; the texts, arrays and member lists it refers to live in a
// `JsonArena` owned by whoever built the value (a document), so a parsed document is a handful of
// large blocks rather than one allocation per node. Values are immutable once built.
//
// Numbers keep their kind: an unsigned 64-bit integer, a signed 64-bit integer (only for values
// below zero) or a double: finite in whatever the JSON reader builds, while a CSV document's float
// column may also hold nan and the infinities, which its writer spells itself (the JSON writers
// take finite doubles only). Object members are kept in ascending byte order of their keys,
// each key once; a builder that adds a key twice keeps the last value (`normalize_members`).
//
// An object is stored as its values beside a pointer to its array of keys, and objects with the
// same keys (the records of a file, the rows of a CSV document) share one key array: a record
// costs 16 bytes per member plus 16, not 32 per member.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace velora_io {

// Bump allocator for the parts of a value. Blocks are never moved, so values that point into
// them stay valid when the arena (and the document holding it) is moved.
class JsonArena {
  public:
    JsonArena() noexcept = default;
    JsonArena(JsonArena&&) noexcept = default;
    JsonArena& operator=(JsonArena&&) noexcept = default;
    JsonArena(const JsonArena&) = delete;
    JsonArena& operator=(const JsonArena&) = delete;

    // `bytes` of storage aligned to `align` (a power of two, at most 16).
    void* allocate(size_t bytes, size_t align) {
        size_t pad = (align - reinterpret_cast<uintptr_t>(cur_) % align) % align;
        if (bytes + pad > left_) [[unlikely]]
            return allocate_slow(bytes, align);
        char* p = cur_ + pad;
        cur_ = p + bytes;
        left_ -= bytes + pad;
        return p;
    }
    // A copy of `s` in the arena.
    std::string_view copy(std::string_view s);
    // Bytes held by the arena's blocks.
    size_t capacity() const noexcept { return held_; }

  private:
    void* allocate_slow(size_t bytes, size_t align);
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* cur_ = nullptr;
    size_t left_ = 0;
    size_t next_block_ = 16 << 10;
    size_t held_ = 0;
};

enum class JsonKind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

struct JsonMember;
class JsonMembers;

class JsonValue {
  public:
    constexpr JsonValue() noexcept = default;  // null

    static JsonValue boolean(bool b) noexcept { return JsonValue(JsonKind::Bool, 0, uint64_t(b)); }
    static JsonValue uint(uint64_t v) noexcept { return JsonValue(JsonKind::UInt, 0, v); }
    // A signed integer: held as unsigned when it is not negative, as the model requires.
    static JsonValue integer(int64_t v) noexcept {
        return v < 0 ? JsonValue(JsonKind::Int, 0, uint64_t(v)) : uint(uint64_t(v));
    }
    // `v` must be finite.
    static JsonValue floating(double v) noexcept;
    // `text` must outlive the value (arena storage). `plain` promises that it holds no quote,
    // backslash or control character, so a writer may copy it between quotes as it is.
    static JsonValue string(std::string_view text, bool plain) noexcept {
        JsonValue v(JsonKind::String, text.size(), 0);
        v.head_ |= uint64_t(plain) << 8;
        v.ptr_ = text.data();
        return v;
    }
    // A text copied into `arena`.
    static JsonValue string(JsonArena& arena, std::string_view text);
    static JsonValue array(const JsonValue* items, size_t n) noexcept {
        JsonValue v(JsonKind::Array, n, 0);
        v.ptr_ = items;
        return v;
    }
    // An object of n members: `block[0]` is `array(keys, n)` and `block[1..n]` the values, the
    // keys sorted and unique (nullptr for no members). Storage must outlive the value.
    static JsonValue object(const JsonValue* block, size_t n) noexcept {
        JsonValue v(JsonKind::Object, n, 0);
        v.ptr_ = n ? block : nullptr;
        return v;
    }
    // An object of normalised `members` (sorted by key, keys unique), allocated in `arena`; its
    // key array is `keys` when given (n strings equal to the members' keys), else a new one.
    static JsonValue object(JsonArena& arena, const JsonMember* members, size_t n,
                            const JsonValue* keys = nullptr);

    JsonKind kind() const noexcept { return JsonKind(head_ & 0xFF); }
    bool is_null() const noexcept { return kind() == JsonKind::Null; }
    bool is_object() const noexcept { return kind() == JsonKind::Object; }
    bool is_array() const noexcept { return kind() == JsonKind::Array; }
    bool is_string() const noexcept { return kind() == JsonKind::String; }

    bool as_bool() const noexcept { return bits_ != 0; }
    uint64_t as_uint() const noexcept { return bits_; }
    int64_t as_int() const noexcept { return int64_t(bits_); }
    double as_float() const noexcept;
    std::string_view as_string() const noexcept { return {static_cast<const char*>(ptr_), size()}; }
    bool plain_string() const noexcept { return (head_ >> 8) & 1; }
    std::span<const JsonValue> items() const noexcept {
        return {static_cast<const JsonValue*>(ptr_), size()};
    }
    JsonMembers members() const noexcept;
    // The member value under `key` (objects only), or nullptr.
    const JsonValue* find(std::string_view key) const noexcept;

  private:
    JsonValue(JsonKind k, uint64_t size, uint64_t bits) noexcept
        : head_(uint64_t(k) | size << 16), bits_(bits) {}
    size_t size() const noexcept { return size_t(head_ >> 16); }

    // Bits 0-7 the kind, bit 8 the plain-string flag, bits 16-63 the length of a string, array
    // or object.
    uint64_t head_ = 0;
    union {
        uint64_t bits_ = 0;  // bool, integers, the bit pattern of a double
        const void* ptr_;    // string bytes, array items or object members
    };
};
static_assert(sizeof(JsonValue) == 16);

struct JsonMember {
    JsonValue key;  // a string
    JsonValue value;
};

// The members of an object: key i with value i.
class JsonMembers {
  public:
    struct Member {
        const JsonValue& key;
        const JsonValue& value;
    };
    class iterator {
      public:
        iterator(const JsonValue* k, const JsonValue* v) noexcept : k_(k), v_(v) {}
        Member operator*() const noexcept { return {*k_, *v_}; }
        iterator& operator++() noexcept {
            ++k_;
            ++v_;
            return *this;
        }
        bool operator!=(const iterator& o) const noexcept { return v_ != o.v_; }

      private:
        const JsonValue* k_;
        const JsonValue* v_;
    };

    JsonMembers() noexcept = default;
    JsonMembers(const JsonValue* keys, const JsonValue* values, size_t n) noexcept
        : keys_(keys), values_(values), n_(n) {}
    size_t size() const noexcept { return n_; }
    bool empty() const noexcept { return n_ == 0; }
    Member operator[](size_t i) const noexcept { return {keys_[i], values_[i]}; }
    iterator begin() const noexcept { return {keys_, values_}; }
    iterator end() const noexcept { return {keys_ + n_, values_ + n_}; }
    // The shared key array: objects with the same array have the same keys.
    const JsonValue* keys() const noexcept { return keys_; }

  private:
    const JsonValue* keys_ = nullptr;
    const JsonValue* values_ = nullptr;
    size_t n_ = 0;
};

inline JsonMembers JsonValue::members() const noexcept {
    if (!ptr_ || kind() != JsonKind::Object) return {};
    const auto* block = static_cast<const JsonValue*>(ptr_);
    return {block[0].items().data(), block + 1, size()};
}

// True when `s` needs no escaping inside a JSON string literal (no quote, backslash or control
// character).
bool json_plain(std::string_view s) noexcept;

// Sorts `members` by key bytes, keeping for a repeated key only the member added last, and
// returns the number kept (at the front of the range).
size_t normalize_members(JsonMember* members, size_t n);

// Parses exactly one JSON value with optional surrounding white space. Parts of the value are
// allocated in `arena`. A fault is `ParseError::Json` with "{message} at line {} column {}".
velora_core::ParseResult<JsonValue> parse_json(std::string_view text, JsonArena& arena);

// Appends the compact text of `v`: no white space, members in key order.
void append_json(std::string& out, const JsonValue& v);
// Appends the text of `v` indented by two spaces per level, "key": value, no final line break.
void append_json_pretty(std::string& out, const JsonValue& v);
// Appends `s` as a JSON string literal.
void append_json_string(std::string& out, std::string_view s);
// Appends a finite double in the shortest form that reads back: plain notation with at least one
// fractional digit for decimal exponents -5 to 15, otherwise d[.ddd]e+X / e-X.
void append_json_float(std::string& out, double v);

// The value that `pointer` (RFC 6901) refers to inside `root`, or nullptr.
const JsonValue* json_pointer(const JsonValue& root, std::string_view pointer);

}  // namespace velora_io
