/*
 * Parses JSON text into JsonValue trees whose strings, element arrays and member blocks live in a
 * JsonArena, writes such trees back as compact or indented JSON, and looks values up by JSON
 * Pointer. The parser is a recursive descent whose open arrays and objects collect their elements
 * on two shared stacks, each list copied into the arena once its closing bracket is read. Object
 * members are sorted by key and freed of duplicates (the last one wins), which lets `find`
 * binary-search them. Object keys are interned per document by KeyTable, so KeyShapes can
 * recognise repeated key lists by address and let objects share one key array. A failure records
 * only a fault and an offset, turned into a message with line and column when `run` gives up.
 */
#include "io/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/number_parse.hpp"
#include "io/str_cat.hpp"
#include "io/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velora_io {

using velora_core::ParseError;
using velora_core::ParseResult;

// ---- Arena -------------------------------------------------------------------------------------

void* JsonArena::allocate_slow(size_t bytes, size_t align) {
    // A request larger than a quarter of the next block gets a block of its own, so the current
    // block's free tail stays usable and a huge string wastes nothing.
    if (bytes > next_block_ / 4) {
        // The extra `align` bytes leave room to round the base up; e.g. a base 5 past an 8-byte
        // boundary with align 8 gives p = base + 3. `cur_` and `left_` are left alone, so the
        // current block's tail still serves small requests.
        auto block = std::make_unique_for_overwrite<char[]>(bytes + align);
        char* base = block.get();
        char* p = base + (align - reinterpret_cast<uintptr_t>(base) % align) % align;
        blocks_.push_back(std::move(block));
        held_ += bytes + align;
        return p;
    }
    // The old block's unused tail is given up; `held_` counts every byte the arena owns, tails
    // included.
    auto block = std::make_unique_for_overwrite<char[]>(next_block_);
    cur_ = block.get();
    left_ = next_block_;
    held_ += next_block_;
    blocks_.push_back(std::move(block));
    // Blocks grow with the document, up to 4 MiB: few blocks for a large document, little unused
    // tail for a small one.
    if (next_block_ < (size_t(4) << 20)) next_block_ *= 2;
    // `bytes` is at most a quarter of the new block's size here, so the retry finds room in the
    // block just made.
    return allocate(bytes, align);
}

std::string_view JsonArena::copy(std::string_view s) {
    // An empty text takes no arena memory; the result is a default view.
    if (s.empty()) return {};
    char* p = static_cast<char*>(allocate(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
}

// ---- Values ------------------------------------------------------------------------------------

JsonValue JsonValue::floating(double v) noexcept {
    // The double's bit pattern is kept as the 64-bit payload and `as_float` reverses it, so -0.0
    // and NaN payloads come back unchanged.
    return JsonValue(JsonKind::Float, 0, std::bit_cast<uint64_t>(v));
}

double JsonValue::as_float() const noexcept {
    return std::bit_cast<double>(bits_);
}

// True when the text can be written between quotes as it is: no quote, backslash or byte below
// 0x20. Bytes of 0x80 and above count as plain, and an empty text is plain.
bool json_plain(std::string_view s) noexcept {
    for (char c : s)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

JsonValue JsonValue::string(JsonArena& arena, std::string_view text) {
    // The flag is taken from the given text, so writers can skip the escaping pass later.
    return string(arena.copy(text), json_plain(text));
}

// Relies on the keys being sorted and unique, as `normalize_members` leaves them: lower_bound
// finds the first key not below `key`, and the value sits at the same index in the members. Null
// when the key is absent.
const JsonValue* JsonValue::find(std::string_view key) const noexcept {
    JsonMembers m = members();
    const JsonValue* keys = m.keys();
    const JsonValue* it =
        std::lower_bound(keys, keys + m.size(), key,
                         [](const JsonValue& a, std::string_view k) { return a.as_string() < k; });
    if (it == keys + m.size() || it->as_string() != key) return nullptr;
    return &m[size_t(it - keys)].value;
}

// Layout: block[0] is an array value over the keys, block[1..n] the values, so a key array can be
// shared between objects (`keys` given by the caller) and is only built here when none is given.
// An empty object allocates nothing.
JsonValue JsonValue::object(JsonArena& arena, const JsonMember* members, size_t n,
                            const JsonValue* keys) {
    if (n == 0) return object(nullptr, 0);
    if (!keys) {
        auto* k =
            static_cast<JsonValue*>(arena.allocate(n * sizeof(JsonValue), alignof(JsonValue)));
        for (size_t i = 0; i < n; ++i) new (&k[i]) JsonValue(members[i].key);
        keys = k;
    }
    auto* block =
        static_cast<JsonValue*>(arena.allocate((n + 1) * sizeof(JsonValue), alignof(JsonValue)));
    new (&block[0]) JsonValue(array(keys, n));
    for (size_t i = 0; i < n; ++i) new (&block[i + 1]) JsonValue(members[i].value);
    return object(block, n);
}

// Sorts the members by key in place, then compacts them so that each key appears once, and returns
// the new count. E.g. keys b, a, b: the stable sort gives a, b(first), b(second), and the
// compaction keeps a and b(second), so the later value wins.
size_t normalize_members(JsonMember* m, size_t n) {
    auto less = [](const JsonMember& a, const JsonMember& b) {
        return a.key.as_string() < b.key.as_string();
    };
    // Records mostly repeat the same few keys, so most member lists are short and often already
    // sorted; a stable insertion sort keeps equal keys in the order they were added.
    bool sorted = true;
    for (size_t i = 1; i < n; ++i) {
        // Strict `less` means two equal neighbours also count as unsorted, so an early return
        // happens only when there are no duplicates to drop. With n of 0 or 1 the loop does not
        // run and n is returned.
        if (!less(m[i - 1], m[i])) {
            sorted = false;
            break;
        }
    }
    if (sorted) return n;
    if (n <= 24) {
        for (size_t i = 1; i < n; ++i) {
            JsonMember x = m[i];
            size_t j = i;
            // Moving only while `x` is strictly less keeps an equal key after the one added before
            // it, which the last-wins step depends on.
            while (j > 0 && less(x, m[j - 1])) {
                m[j] = m[j - 1];
                --j;
            }
            m[j] = x;
        }
    } else {
        std::stable_sort(m, m + n, less);
    }
    // Of equal keys (now adjacent, in the order added) the last one wins.
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        // An entry followed by one with the same key is skipped, so only the last of each run
        // survives; writing in place is possible because `out` never passes `i`.
        if (i + 1 < n && m[i].key.as_string() == m[i + 1].key.as_string()) continue;
        m[out++] = m[i];
    }
    return out;
}

// ---- Reader ------------------------------------------------------------------------------------

namespace {

// Each fault maps to one fixed message in `fault_text`; the position is added by
// `Parser::message`.
enum class Fault : uint8_t {
    EofList,
    EofObject,
    EofString,
    EofValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedIdent,
    ExpectedValue,
    ExpectedDoubleQuote,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicodeCodePoint,
    ControlCharacter,
    LoneLeadingSurrogate,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimit,
};

const char* fault_text(Fault f) {
    switch (f) {
        case Fault::EofList:
            return "EOF while parsing a list";
        case Fault::EofObject:
            return "EOF while parsing an object";
        case Fault::EofString:
            return "EOF while parsing a string";
        case Fault::EofValue:
            return "EOF while parsing a value";
        case Fault::ExpectedColon:
            return "expected `:`";
        case Fault::ExpectedListCommaOrEnd:
            return "expected `,` or `]`";
        case Fault::ExpectedObjectCommaOrEnd:
            return "expected `,` or `}`";
        case Fault::ExpectedIdent:
            return "expected ident";
        case Fault::ExpectedValue:
            return "expected value";
        case Fault::ExpectedDoubleQuote:
            return "expected `\"`";
        case Fault::InvalidEscape:
            return "invalid escape";
        case Fault::InvalidNumber:
            return "invalid number";
        case Fault::NumberOutOfRange:
            return "number out of range";
        case Fault::InvalidUnicodeCodePoint:
            return "invalid unicode code point";
        case Fault::ControlCharacter:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Fault::LoneLeadingSurrogate:
            return "lone leading surrogate in hex escape";
        case Fault::TrailingComma:
            return "trailing comma";
        case Fault::TrailingCharacters:
            return "trailing characters";
        case Fault::UnexpectedEndOfHexEscape:
            return "unexpected end of hex escape";
        case Fault::RecursionLimit:
            return "recursion limit exceeded";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

// `enter` counts levels before checking, so 127 nested arrays or objects are read and the 128th
// fails.
constexpr int kMaxDepth = 127;

// Bytes that may appear between tokens.
constexpr bool is_ws(char c) noexcept {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
constexpr bool is_digit(char c) noexcept {
    // The subtraction wraps bytes below '0' round to large unsigned values, so one comparison
    // checks both ends of the range.
    return static_cast<unsigned char>(c - '0') < 10;
}
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 for any byte that is not a hexadecimal digit.
    return -1;
}

// The first byte at or after `p` that ends the plain run of a string (a quote, a backslash or a
// control character), or `end`. Sets `high` when a byte of 0x80 or above was passed over (or lies
// in the last block looked at; a false alarm only costs a UTF-8 check).
const char* scan_string(const char* p, const char* end, bool& high) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i ctl = _mm_set1_epi8(0x1F);
    __m128i hi = _mm_setzero_si128();
    while (end - p >= 16) {
        // Unaligned 16-byte loads; `hi` collects every byte loaded, and its sign bits show whether
        // any byte had its top bit set.
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        hi = _mm_or_si128(hi, v);
        // v <= 0x1F unsigned exactly when max(v, 0x1F) == 0x1F.
        __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                         _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
        int mask = _mm_movemask_epi8(special);
        if (mask) {
            high |= _mm_movemask_epi8(hi) != 0;
            // The mask has one bit per byte in load order, so its lowest set bit is the first
            // special byte of the block.
            return p + std::countr_zero(unsigned(mask));
        }
        p += 16;
    }
    // Fewer than 16 bytes remain; the loop below handles them one at a time, and it alone runs
    // without SSE2.
    high |= _mm_movemask_epi8(hi) != 0;
#endif
    for (; p < end; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) return p;
        if (c >= 0x80) high = true;
    }
    return end;
}

// Object keys seen so far, each stored once in the arena: records repeat the same few keys, so a
// document keeps one copy of each instead of one per object, and the repetitions share one
// address. Long keys, and keys once the table is half full, are simply copied.
class KeyTable {
  public:
    std::string_view intern(std::string_view k, JsonArena& arena) {
        // An empty key bypasses the table: `arena.copy` gives it a null data pointer, which the
        // table uses to mark an empty slot.
        if (k.empty() || k.size() > kMaxKey) return arena.copy(k);
        // FNV-1a over the key's bytes; the full hash is kept in the slot so that `grow` needs no
        // rehashing and probes compare it first.
        uint64_t h = 1469598103934665603ull;  // FNV-1a
        for (char c : k) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        // The table starts at 32 slots and doubles whenever half are in use (16, then 32 keys,
        // ...); at 8192 slots, 4096 keys, it stops, and from then on every key, even one already
        // stored, is copied anew.
        if (used_ >= slots_.size() / 2) {
            if (slots_.size() >= kMaxSlots) return arena.copy(k);
            grow();
        }
        // Invariant: `slots_` has a power-of-two size and less than half of it is in use, so the
        // probe always reaches an empty slot.
        size_t mask = slots_.size() - 1;
        // Linear probing from the hash's low bits, wrapping at the end of the table.
        for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (!s.data) {
                std::string_view stored = arena.copy(k);
                s = Slot{h, stored.data(), stored.size()};
                ++used_;
                return stored;
            }
            if (s.hash == h && s.size == k.size() && std::memcmp(s.data, k.data(), k.size()) == 0)
                return {s.data, s.size};
        }
    }

  private:
    static constexpr size_t kMaxKey = 64;
    static constexpr size_t kMaxSlots = 8192;
    struct Slot {
        uint64_t hash = 0;
        const char* data = nullptr;
        size_t size = 0;
    };
    void grow() {
        // Moves every stored slot into a table twice the size, reusing the stored hashes; used_
        // stays the same.
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.size() * 2));
        size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (!s.data) continue;
            size_t i = size_t(s.hash) & mask;
            while (slots_[i].data) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    std::vector<Slot> slots_ = std::vector<Slot>(32);
    size_t used_ = 0;
};

// Key arrays of recent objects, so that objects with the same keys share one array. Keys are
// stored once (KeyTable), so equal key lists are recognised by the addresses of their texts.
// Direct-mapped; a miss only costs a new key array.
class KeyShapes {
  public:
    // The key array remembered in the slot for this key list, or null. Keys are compared by
    // address and size, which holds only for interned keys; a copied key has an address of its own
    // and simply misses.
    const JsonValue* find(const JsonMember* m, size_t n) const noexcept {
        const Slot& s = slots_[hash(m, n) & (kSlots - 1)];
        if (s.n != n || !s.keys) return nullptr;
        for (size_t i = 0; i < n; ++i) {
            std::string_view a = s.keys[i].as_string(), b = m[i].key.as_string();
            if (a.data() != b.data() || a.size() != b.size()) return nullptr;
        }
        return s.keys;
    }
    void remember(const JsonMember* m, size_t n, const JsonValue* keys) noexcept {
        // Overwrites whatever the slot held; the stored pointer refers to a key array in the
        // arena, which outlives the parser.
        slots_[hash(m, n) & (kSlots - 1)] = Slot{keys, n};
    }

  private:
    static size_t hash(const JsonMember* m, size_t n) noexcept {
        // Mixes the count with each key's address and size, so lists of the same interned keys
        // hash alike.
        uint64_t h = n;
        for (size_t i = 0; i < n; ++i) {
            auto p = reinterpret_cast<uintptr_t>(m[i].key.as_string().data());
            h = (h ^ p ^ m[i].key.as_string().size()) * 0x9E3779B97F4A7C15ull;
        }
        return size_t(h ^ (h >> 32));
    }
    static constexpr size_t kSlots = 256;
    struct Slot {
        const JsonValue* keys = nullptr;
        size_t n = 0;
    };
    Slot slots_[kSlots];
};

// Recursive descent over one contiguous text. Nesting is limited to kMaxDepth levels, so the
// recursion is bounded whatever the input.
//
// Fault positions: a fault found at a byte that has been looked at but not taken (`peek`) is
// reported at that byte; one found at a byte already taken (`at`) is reported at the byte taken;
// both count lines from 1 and columns in bytes from 1. At the end of the input the position is
// that of the last byte.
class Parser {
  public:
    Parser(std::string_view text, JsonArena& arena) noexcept
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), arena_(arena) {}

    ParseResult<JsonValue> run() {
        // One value, then only whitespace may follow; anything else is a TrailingCharacters fault
        // at its first byte.
        JsonValue root;
        if (value(root)) {
            skip_ws();
            if (p_ == end_) return root;
            fail(Fault::TrailingCharacters, peek());
        }
        // The message is assembled only here, on failure, from the recorded fault and offset.
        return std::unexpected(ParseError::json(message()));
    }

  private:
    // Offset at which a fault is reported: just past the byte concerned.
    size_t peek() const noexcept {
        // Capped at the text's length, so at the end of the input the offset points just past the
        // last byte. For an empty text it is 0.
        return std::min(size_t(p_ - begin_) + 1, size_t(end_ - begin_));
    }
    size_t at() const noexcept { return size_t(p_ - begin_); }
    size_t eof() const noexcept { return size_t(end_ - begin_); }

    bool fail(Fault f, size_t offset) noexcept {
        fault_ = f;
        fault_offset_ = offset;
        return false;
    }

    std::string message() const {
        // Line and column of the byte before `fault_offset_`: lines counted by LF.
        std::string_view before(begin_, fault_offset_);
        size_t line = 1 + size_t(std::count(before.begin(), before.end(), '\n'));
        size_t nl = before.rfind('\n');
        size_t column = nl == std::string_view::npos ? before.size() : before.size() - nl - 1;
        return str_cat(fault_text(fault_), " at line ", line, " column ", column);
    }

    void skip_ws() noexcept {
        while (p_ < end_ && is_ws(*p_)) ++p_;
    }

    bool value(JsonValue& out) {
        skip_ws();
        if (p_ == end_) return fail(Fault::EofValue, peek());
        // A string's quote is taken here, before `string`; arrays and objects take their bracket
        // in `enter`, after the depth check, so a too-deep bracket is reported at itself.
        switch (*p_) {
            case '"':
                ++p_;
                return string(out);
            case '{':
                return object(out);
            case '[':
                return array(out);
            case 'n':
                // `out` is set before the literal is checked; on a failure the whole parse fails,
                // so the value is never used.
                out = JsonValue();
                return literal("null");
            case 't':
                out = JsonValue::boolean(true);
                return literal("true");
            case 'f':
                out = JsonValue::boolean(false);
                return literal("false");
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                return number(out);
            default:
                return fail(Fault::ExpectedValue, peek());
        }
    }

    bool literal(std::string_view word) {
        // The first letter was matched by the switch in `value`; each following byte is compared
        // as it is taken, so "nulx" fails at 'x' and "nu" at the end.
        ++p_;
        for (size_t i = 1; i < word.size(); ++i) {
            if (p_ == end_) return fail(Fault::EofValue, eof());
            char c = *p_++;
            if (c != word[i]) return fail(Fault::ExpectedIdent, at());
        }
        return true;
    }

    // Reads -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? starting at `p_`. An integer stays exact
    // in 64 bits; any fraction, exponent or overflowing integer part gives a float.
    bool number(JsonValue& out) {
        const char* start = p_;
        bool neg = *p_ == '-';
        if (neg && ++p_ == end_) return fail(Fault::EofValue, eof());
        char c = *p_++;
        uint64_t sig = 0;
        bool wide = false;  // the integer part does not fit 64 bits
        size_t int_digits = 1;
        if (c == '0') {
            // A leading zero may not be followed by a digit, so "01" is refused.
            if (p_ < end_ && is_digit(*p_)) return fail(Fault::InvalidNumber, peek());
        } else if (is_digit(c)) {
            sig = uint64_t(c - '0');
            const char* d = p_;
            while (p_ < end_ && is_digit(*p_)) ++p_;
            // Up to 19 digits always fit 64 bits; a 20th may or may not.
            size_t more = size_t(p_ - d);
            int_digits += more;
            // 1 + 18 digits make at most 19, below 2^64, so no check is needed; beyond that each
            // step checks for overflow. E.g. "18446744073709551616" (2^64) overflows on the last
            // addition and becomes a float.
            if (more <= 18) {
                for (; d < p_; ++d) sig = sig * 10 + uint64_t(*d - '0');
            } else {
                for (; d < p_ && !wide; ++d) {
                    wide = __builtin_mul_overflow(sig, 10, &sig) ||
                           __builtin_add_overflow(sig, uint64_t(*d - '0'), &sig);
                }
            }
        } else {
            // Only after a '-' can this byte be something other than a digit, e.g. "-a", reported
            // at the byte taken.
            return fail(Fault::InvalidNumber, at());
        }

        bool is_float = wide;
        // All digits of the mantissa as one integer, while they are at most 19 (no overflow).
        uint64_t mant = sig;
        size_t frac = 0;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_) return fail(Fault::EofValue, eof());
            if (!is_digit(*p_)) return fail(Fault::InvalidNumber, peek());
            const char* f = p_;
            while (p_ < end_ && is_digit(*p_)) ++p_;
            frac = size_t(p_ - f);
            // The fraction digits join `mant` only while the total stays within 19 digits; the
            // same test at the fast path below keeps a partial `mant` from being used.
            if (int_digits + frac <= 19)
                for (; f < p_; ++f) mant = mant * 10 + uint64_t(*f - '0');
            is_float = true;
        }
        int64_t exp10 = 0;
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            const char* mantissa_end = p_;
            ++p_;
            bool exp_neg = false;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) exp_neg = *p_++ == '-';
            if (p_ == end_) return fail(Fault::EofValue, eof());
            char d = *p_++;
            if (!is_digit(d)) return fail(Fault::InvalidNumber, at());
            int32_t e = d - '0';
            while (p_ < end_ && is_digit(*p_)) {
                int digit = *p_++ - '0';
                // Would `e * 10 + digit` pass INT32_MAX? The rest of the exponent is then skipped
                // without being read.
                if (e > (INT32_MAX - digit) / 10) {
                    // An exponent beyond 32 bits: zero for a zero mantissa or a negative
                    // exponent, otherwise out of range.
                    bool zero = std::all_of(start + neg, mantissa_end,
                                            [](char ch) { return ch == '0' || ch == '.'; });
                    if (!zero && !exp_neg) return fail(Fault::NumberOutOfRange, at());
                    while (p_ < end_ && is_digit(*p_)) ++p_;
                    out = JsonValue::floating(neg ? -0.0 : 0.0);
                    return true;
                }
                e = e * 10 + digit;
            }
            exp10 = exp_neg ? -int64_t(e) : int64_t(e);
            is_float = true;
        }

        if (!is_float) {
            if (!neg)
                out = JsonValue::uint(sig);
            else if (sig == 0)
                out = JsonValue::uint(0);  // "-0" is the integer 0, as json.loads reads it
            else if (sig <= uint64_t(1) << 63)
                out = JsonValue::integer(int64_t(0 - sig));  // two's complement: -2^63 included
            else
                out = JsonValue::floating(-static_cast<double>(sig));
            return true;
        }
        double v;
        // Fast path: all digits sit in `mant`, and the decimal point moves the exponent, e.g.
        // "12.5e1" gives 125 with exponent 1 - 1 = 0. The sign is applied afterwards, since `mant`
        // holds none.
        if (!wide && int_digits + frac <= 19 &&
            velora_core::exact_decimal(mant, exp10 - int64_t(frac), v)) {
            out = JsonValue::floating(neg ? -v : v);
            return true;
        }
        // The grammar is checked above, so the text always reads; overflow reads as infinity.
        if (!velora_core::parse_decimal(std::string_view(start, size_t(p_ - start)), v) ||
            !std::isfinite(v))
            return fail(Fault::NumberOutOfRange, at());
        out = JsonValue::floating(v);
        return true;
    }

    bool hex4(uint32_t& n) {
        // Fewer than four bytes left: the position moves to the end so that the fault is reported
        // at the last byte.
        if (end_ - p_ < 4) {
            p_ = end_;
            return fail(Fault::EofString, eof());
        }
        n = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex_value(*p_++);
            // Reported at the first byte that is not a hex digit.
            if (h < 0) return fail(Fault::InvalidEscape, at());
            n = n * 16 + uint32_t(h);
        }
        return true;
    }

    // After the backslash of an escape; appends the character to `scratch_`.
    bool escape() {
        if (p_ == end_) return fail(Fault::EofString, eof());
        char c = *p_++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                scratch_.push_back(c);
                return true;
            case 'b':
                scratch_.push_back('\b');
                return true;
            case 'f':
                scratch_.push_back('\f');
                return true;
            case 'n':
                scratch_.push_back('\n');
                return true;
            case 'r':
                scratch_.push_back('\r');
                return true;
            case 't':
                scratch_.push_back('\t');
                return true;
            case 'u':
                break;
            default:
                return fail(Fault::InvalidEscape, at());
        }
        uint32_t n;
        if (!hex4(n)) return false;
        // A trailing-surrogate escape without a leading one before it is refused.
        if (n >= 0xDC00 && n <= 0xDFFF) return fail(Fault::LoneLeadingSurrogate, at());
        if (n >= 0xD800 && n <= 0xDBFF) {
            // A leading surrogate must be followed at once by the escape of a trailing one.
            for (char want : {'\\', 'u'}) {
                if (p_ == end_) return fail(Fault::EofString, eof());
                if (*p_++ != want) return fail(Fault::UnexpectedEndOfHexEscape, at());
            }
            uint32_t n2;
            if (!hex4(n2)) return false;
            if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(Fault::LoneLeadingSurrogate, at());
            n = 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00);
        }
        append_utf8(scratch_, n);
        return true;
    }

    // After the opening quote.
    // `key`: the text is an object key, stored once for all its repetitions.
    bool string(JsonValue& out, bool key = false) {
        const char* s = p_;
        bool high = false;
        const char* q = scan_string(p_, end_, high);
        if (q == end_) {
            p_ = end_;
            return fail(Fault::EofString, eof());
        }
        // No escape in the string: the text is taken straight from the input, and it is plain
        // because the scan stopped at the quote before any backslash or control byte.
        if (*q == '"') [[likely]] {
            std::string_view text(s, size_t(q - s));
            p_ = q + 1;
            // UTF-8 is validated only when the scan saw a high byte, so pure ASCII strings skip
            // the check.
            if (high && !is_valid_utf8(text)) return fail(Fault::InvalidUnicodeCodePoint, at());
            out = JsonValue::string(key ? keys_.intern(text, arena_) : arena_.copy(text), true);
            return true;
        }
        // Escapes: the text is assembled in `scratch_`.
        scratch_.assign(s, q);
        p_ = q;
        for (;;) {
            // The byte at `p_` is the quote, a backslash or a control byte, as the scan left it; a
            // raw control byte fails at the byte taken.
            char c = *p_++;
            if (c == '"') break;
            if (c != '\\') return fail(Fault::ControlCharacter, at());
            if (!escape()) return false;
            const char* seg = p_;
            q = scan_string(p_, end_, high);
            if (q == end_) {
                p_ = end_;
                return fail(Fault::EofString, eof());
            }
            // `high` accumulates over every segment scanned, so one check at the end covers all
            // raw bytes.
            scratch_.append(seg, q);
            p_ = q;
        }
        // Escapes always yield whole characters, so the raw bytes decide validity.
        if (high && !is_valid_utf8(scratch_)) return fail(Fault::InvalidUnicodeCodePoint, at());
        // Plainness is worked out again, since escapes may have put quotes, backslashes or control
        // bytes into the text.
        out = JsonValue::string(key ? keys_.intern(scratch_, arena_) : arena_.copy(scratch_),
                                json_plain(scratch_));
        return true;
    }

    bool enter() {
        // On failure the depth is not restored; the parse ends there anyway.
        if (++depth_ > kMaxDepth) return fail(Fault::RecursionLimit, peek());
        ++p_;
        return true;
    }

    bool array(JsonValue& out) {
        if (!enter()) return false;
        // Elements of this array sit on `items_` from `base` on; nested arrays push above them and
        // shrink `items_` back to their own base before returning, so at the close only this
        // array's elements lie above `base`.
        size_t base = items_.size();
        skip_ws();
        if (p_ == end_) return fail(Fault::EofList, peek());
        if (*p_ != ']') {
            for (;;) {
                JsonValue v;
                if (!value(v)) return false;
                items_.push_back(v);
                skip_ws();
                if (p_ == end_) return fail(Fault::EofList, peek());
                if (*p_ == ']') break;
                if (*p_ != ',') return fail(Fault::ExpectedListCommaOrEnd, peek());
                ++p_;
                skip_ws();
                // After a comma, the end of the input or a closing bracket is refused; a value
                // must follow.
                if (p_ == end_) return fail(Fault::EofValue, peek());
                if (*p_ == ']') return fail(Fault::TrailingComma, peek());
            }
        }
        ++p_;
        --depth_;
        size_t n = items_.size() - base;
        JsonValue* dst = nullptr;
        if (n) {
            dst =
                static_cast<JsonValue*>(arena_.allocate(n * sizeof(JsonValue), alignof(JsonValue)));
            std::memcpy(static_cast<void*>(dst), items_.data() + base, n * sizeof(JsonValue));
            items_.resize(base);
        }
        out = JsonValue::array(dst, n);
        return true;
    }

    bool object(JsonValue& out) {
        if (!enter()) return false;
        size_t base = members_.size();
        skip_ws();
        if (p_ == end_) return fail(Fault::EofObject, peek());
        if (*p_ != '}') {
            for (;;) {
                // Every member must start with a quoted key; `string` with `key` set interns it.
                if (*p_ != '"') return fail(Fault::ExpectedDoubleQuote, peek());
                ++p_;
                JsonMember m;
                if (!string(m.key, true)) return false;
                skip_ws();
                if (p_ == end_) return fail(Fault::EofObject, peek());
                if (*p_ != ':') return fail(Fault::ExpectedColon, peek());
                ++p_;
                if (!value(m.value)) return false;
                // The member is pushed only after its value is read, so members of nested objects
                // come and go above it first.
                members_.push_back(m);
                skip_ws();
                if (p_ == end_) return fail(Fault::EofObject, peek());
                if (*p_ == '}') break;
                if (*p_ != ',') return fail(Fault::ExpectedObjectCommaOrEnd, peek());
                ++p_;
                skip_ws();
                if (p_ == end_) return fail(Fault::EofValue, peek());
                if (*p_ == '}') return fail(Fault::TrailingComma, peek());
            }
        }
        ++p_;
        --depth_;
        // Sorts and deduplicates this object's members in place on the stack; `n` can shrink when
        // keys repeat.
        size_t n = normalize_members(members_.data() + base, members_.size() - base);
        const JsonMember* m = members_.data() + base;
        // With the keys sorted and interned, the same key set gives the same addresses, so an
        // earlier object's key array can be reused; `remember` records whichever array the new
        // object uses for the next one.
        out = JsonValue::object(arena_, m, n, n ? shapes_.find(m, n) : nullptr);
        if (n) shapes_.remember(m, n, out.members().keys());
        // Also drops the duplicate entries that normalisation left beyond `n`.
        members_.resize(base);
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    JsonArena& arena_;
    int depth_ = 0;
    // Elements and members of the arrays and objects being read, innermost last.
    std::vector<JsonValue> items_;
    std::vector<JsonMember> members_;
    std::string scratch_;
    KeyTable keys_;
    KeyShapes shapes_;
    // The fault and its offset are filled in by `fail` and read only by `message`.
    Fault fault_ = Fault::ExpectedValue;
    size_t fault_offset_ = 0;
};

}  // namespace

ParseResult<JsonValue> parse_json(std::string_view text, JsonArena& arena) {
    // A fresh Parser per call: interned keys and key shapes are per document. The returned value
    // points into `arena` and is only good while the arena lives.
    return Parser(text, arena).run();
}

// ---- Writers -----------------------------------------------------------------------------------

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    size_t run = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // Bytes of 0x20 and above, other than the quote and backslash, are passed over and later
        // copied as one run; bytes of 0x80 and above go out unchanged.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(esc, 6);
            }
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

void append_json_float(std::string& out, double v) {
    // Zero is written apart to keep its sign: "-0.0" or "0.0".
    if (v == 0) {
        out.append(std::signbit(v) ? "-0.0" : "0.0");
        return;
    }
    // The shortest digits come from the scientific form: [-]d[.ddd]e(+|-)XX.
    char buf[40];
    // Scientific to_chars gives the shortest digits that read back as the same double, e.g.
    // "1.2345e+03"; the digits are collected without the point and laid out again below.
    char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    const char* p = buf;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[20];
    size_t nd = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[nd++] = *p;
    ++p;  // 'e'
    // The exponent always carries a sign after the 'e'.
    bool exp_neg = *p++ == '-';
    int e = 0;
    for (; p < end; ++p) e = e * 10 + (*p - '0');
    if (exp_neg) e = -e;

    if (e >= 0 && e <= 15) {
        // Integer part: the first e + 1 digits, padded with zeros.
        size_t ip = size_t(e) + 1;
        // Exponents 0 to 15 are written as fixed-point numbers with a decimal point always
        // present: "1e+02" gives "100.0", "1.2345e+03" gives "1234.5".
        if (nd <= ip) {
            out.append(digits, nd);
            out.append(ip - nd, '0');
            out.append(".0");
        } else {
            out.append(digits, ip);
            out.push_back('.');
            out.append(digits + ip, nd - ip);
        }
    } else if (e < 0 && e >= -5) {
        // Exponents -1 to -5 lead with zeros: "1.23e-03" gives "0.00123".
        out.append("0.");
        out.append(size_t(-e - 1), '0');
        out.append(digits, nd);
    } else {
        // Every other exponent stays scientific with an explicit sign and no padding: 1e16 gives
        // "1e+16".
        out.push_back(digits[0]);
        if (nd > 1) {
            out.push_back('.');
            out.append(digits + 1, nd - 1);
        }
        out.push_back('e');
        out.push_back(e < 0 ? '-' : '+');
        char eb[8];
        out.append(eb, std::to_chars(eb, eb + sizeof eb, e < 0 ? -e : e).ptr);
    }
}

namespace {

void append_scalar(std::string& out, const JsonValue& v) {
    // 24 bytes hold any 64-bit integer in decimal with its sign.
    char buf[24];
    switch (v.kind()) {
        case JsonKind::Null:
            out.append("null");
            break;
        case JsonKind::Bool:
            out.append(v.as_bool() ? "true" : "false");
            break;
        case JsonKind::UInt:
            out.append(buf, std::to_chars(buf, buf + 24, v.as_uint()).ptr);
            break;
        case JsonKind::Int:
            out.append(buf, std::to_chars(buf, buf + 24, v.as_int()).ptr);
            break;
        case JsonKind::Float:
            append_json_float(out, v.as_float());
            break;
        case JsonKind::String:
            // A string known to be plain is copied without the escaping scan.
            if (v.plain_string()) {
                // Plain text goes between quotes unchanged.
                out.push_back('"');
                out.append(v.as_string());
                out.push_back('"');
            } else {
                append_json_string(out, v.as_string());
            }
            break;
        // Arrays and objects are written by the callers, never here.
        default:
            break;
    }
}

// No whitespace at all. Members go out in the order they are stored, which for parsed objects is
// by key with each key once.
void write_compact(std::string& out, const JsonValue& v) {
    switch (v.kind()) {
        case JsonKind::Array: {
            out.push_back('[');
            bool first = true;
            for (const JsonValue& item : v.items()) {
                if (!first) out.push_back(',');
                first = false;
                write_compact(out, item);
            }
            out.push_back(']');
            break;
        }
        case JsonKind::Object: {
            out.push_back('{');
            bool first = true;
            for (auto m : v.members()) {
                if (!first) out.push_back(',');
                first = false;
                // A key is a string value, so it gets the same quoting and escaping as any string.
                append_scalar(out, m.key);
                out.push_back(':');
                write_compact(out, m.value);
            }
            out.push_back('}');
            break;
        }
        default:
            append_scalar(out, v);
    }
}

void newline(std::string& out, size_t depth) {
    out.push_back('\n');
    // Two spaces per level of depth.
    out.append(depth * 2, ' ');
}

// Empty containers stay on one line; otherwise each element goes on its own line one level deeper
// and the closing bracket goes back to the container's level, e.g. {"a":[1]} gives {, "a": [, 1,
// ], } on five lines.
void write_pretty(std::string& out, const JsonValue& v, size_t depth) {
    switch (v.kind()) {
        case JsonKind::Array: {
            if (v.items().empty()) {
                out.append("[]");
                break;
            }
            out.push_back('[');
            bool first = true;
            for (const JsonValue& item : v.items()) {
                if (!first) out.push_back(',');
                first = false;
                newline(out, depth + 1);
                write_pretty(out, item, depth + 1);
            }
            newline(out, depth);
            out.push_back(']');
            break;
        }
        case JsonKind::Object: {
            if (v.members().empty()) {
                out.append("{}");
                break;
            }
            out.push_back('{');
            bool first = true;
            for (auto m : v.members()) {
                if (!first) out.push_back(',');
                first = false;
                newline(out, depth + 1);
                append_scalar(out, m.key);
                out.append(": ");
                write_pretty(out, m.value, depth + 1);
            }
            newline(out, depth);
            out.push_back('}');
            break;
        }
        default:
            append_scalar(out, v);
    }
}

}  // namespace

void append_json(std::string& out, const JsonValue& v) {
    write_compact(out, v);
}

void append_json_pretty(std::string& out, const JsonValue& v) {
    write_pretty(out, v, 0);
}

// ---- JSON Pointer ------------------------------------------------------------------------------

namespace {

// An array index token: ASCII digits, no sign, no leading zero except "0" itself, within 64 bits.
bool array_index(std::string_view t, uint64_t& index) noexcept {
    // Digits only, no sign, no leading zero except "0" itself, and within 64 bits; so "01", "-1",
    // "" and "-" are refused.
    if (t.empty() || (t.size() > 1 && t[0] == '0')) return false;
    index = 0;
    for (char c : t) {
        if (!is_digit(c)) return false;
        if (__builtin_mul_overflow(index, 10, &index) ||
            __builtin_add_overflow(index, uint64_t(c - '0'), &index))
            return false;
    }
    return true;
}

}  // namespace

const JsonValue* json_pointer(const JsonValue& root, std::string_view pointer) {
    // The empty pointer names the whole document; any other must start with a slash.
    if (pointer.empty()) return &root;
    if (pointer[0] != '/') return nullptr;
    const JsonValue* cur = &root;
    std::string token;
    size_t pos = 1;
    for (;;) {
        size_t slash = pointer.find('/', pos);
        // The token runs to the next slash or the end; a pointer ending in a slash ends with an
        // empty token, looked up as the empty key.
        std::string_view raw =
            pointer.substr(pos, slash == std::string_view::npos ? pointer.npos : slash - pos);
        // "~1" stands for "/" and "~0" for "~". Decoding left to right in one pass gives what
        // replacing every "~1" first and then every "~0" gives ("~01" is "~1", not "/"): the "/"
        // that the first step produces can never join a following "0" into "~0".
        token.clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            // A '~' followed by anything but '0' or '1' is kept as it stands.
            if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '1' || raw[i + 1] == '0')) {
                token.push_back(raw[i + 1] == '1' ? '/' : '~');
                ++i;
            } else {
                token.push_back(raw[i]);
            }
        }
        if (cur->is_object()) {
            // Objects are searched by the decoded token, e.g. "/a~1b/0" looks up the key "a/b" and
            // then element 0.
            cur = cur->find(token);
            if (!cur) return nullptr;
        } else if (cur->is_array()) {
            uint64_t index;
            if (!array_index(token, index) || index >= cur->items().size()) return nullptr;
            cur = &cur->items()[size_t(index)];
        } else {
            // A scalar cannot be stepped into, so any further token gives null.
            return nullptr;
        }
        // The last token has been resolved: its value is the result.
        if (slash == std::string_view::npos) return cur;
        pos = slash + 1;
    }
}

}  // namespace velora_io
