#include "gtfs/parse.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>

#include "core/ascii.hpp"
#include "core/mapped_allocator.hpp"
#include "core/number_parse.hpp"
#include "gtfs/columns.hpp"
#include "io/csv.hpp"
#include "io/csv_tail.hpp"
#include "io/file.hpp"
#include "io/str_cat.hpp"

namespace velora_gtfs {

using namespace velora_core;
using velora_io::CsvReader;

namespace {

// ---------------------------------------------------------------------------------------------
// Numbers

// `parse_uint` for what its fast path leaves: signs, long or faulty texts. Kept out of line so that
// the fast path, inlined in every column read, stays a few instructions with no stack frame.
template <class U>
[[gnu::noinline]] bool parse_uint_slow(std::string_view s, U& out) noexcept {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // from_chars takes no sign for unsigned types, so "+-1" and "-1" fail here as they should.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// Unsigned decimal: one optional '+', then digits only, within the type's range.
template <class U>
[[gnu::always_inline]] inline bool parse_uint(std::string_view s, U& out) noexcept {
    static_assert(sizeof(U) <= 4);
    // Fast path for the usual short field: up to nine plain digits always fit in 32 bits, so only
    // the type's own range is left to check.
    if (!s.empty() && s.size() <= 9) {
        uint32_t v = 0;
        size_t i = 0;
        for (; i < s.size(); ++i) {
            unsigned d = unsigned(s[i]) - unsigned('0');  // wraps above 9 for every non-digit
            if (d > 9) break;
            v = v * 10 + d;
        }
        if (i == s.size()) {
            if (v > std::numeric_limits<U>::max()) return false;
            out = static_cast<U>(v);
            return true;
        }
    }
    return parse_uint_slow(s, out);
}

// Plain decimals such as "412.5" or "-2.9916" with at most 15 digits in all: the digits form an
// integer below 2^53 and the divisor a power of ten up to 1e15, both exact in a double, so the one
// division rounds the text's exact value once, in the current rounding mode. Files are parsed in
// round-to-nearest (RoundToNearest below), where that is the correctly rounded value, the one
// Python's float() gives.
[[gnu::always_inline]] inline bool parse_short_decimal(std::string_view s, double& out) noexcept {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = s.data();
    const char* const end = p + s.size();
    bool neg = false;
    if (p < end && (*p == '-' || *p == '+')) neg = *p++ == '-';
    // The integer digits, then the fraction digits, each in a loop of its own. `m` may wrap on a
    // long run of digits, but then there are more than 15 and the text is refused below.
    uint64_t m = 0;
    const char* const int_start = p;
    for (unsigned d; p < end && (d = unsigned(*p) - unsigned('0')) <= 9; ++p) m = m * 10 + d;
    size_t digits = size_t(p - int_start);
    size_t frac = 0;
    if (p < end && *p == '.') {
        const char* const frac_start = ++p;
        for (unsigned d; p < end && (d = unsigned(*p) - unsigned('0')) <= 9; ++p) m = m * 10 + d;
        frac = size_t(p - frac_start);
        digits += frac;
    }
    if (p != end || digits == 0 || digits > 15) return false;
    double v = double(m) / kPow10[frac];
    out = neg ? -v : v;
    return true;
}

// `parse_short_decimal` for a text of 1 to 8 bytes held in the low bytes of `w` (text byte i at
// bits 8i..8i+7, the bytes above ignored), without a loop or a branch per byte. It answers only
// for digits with at most one point and at least one digit, which it reads to the same digits and
// divisor, so to the same value; for anything else (a sign, any other byte) it returns false
// and the caller reads the text the ordinary way, which decides.
[[gnu::always_inline]] inline bool short_decimal_word(uint64_t w, size_t len,
                                                      double& out) noexcept {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
    const uint64_t in_text = len >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * len)) - 1;
    // XOR maps the digits, and only them, to 0..9, and the point to 0x1E.
    const uint64_t t = (w ^ 0x3030'3030'3030'3030ull) & in_text;
    // A flag after the first (see bytes_above_nine) only sends the text to the ordinary path.
    const uint64_t odd = bytes_above_nine(t) & in_text;
    uint64_t digits = t;
    size_t n = len, frac = 0;
    if (odd) {
        if (odd & (odd - 1)) return false;  // more than one byte that is not a digit
        const unsigned k = unsigned(std::countr_zero(odd)) / 8;
        if (((t >> (8 * k)) & 0xFF) != 0x1E) return false;  // not the point
        // The digits after the point move down one byte, over it.
        const uint64_t before = (uint64_t(1) << (8 * k)) - 1;  // k <= 7
        digits = (t & before) | ((t >> 8) & ~before);
        n = len - 1;
        frac = n - k;
        if (n == 0) return false;
    }
    // The n digits moved to the top bytes (leading zero digits below), then combined in pairs,
    // fours and eights: byte 0 holds the first digit, the most significant. No lane overflows:
    // 99, 9999 and 99999999 fit 8, 16 and 32 bits.
    uint64_t v = digits << (8 * (8 - n));
    v = (v * 10 + (v >> 8)) & 0x00FF'00FF'00FF'00FFull;
    v = (v * 100 + (v >> 16)) & 0x0000'FFFF'0000'FFFFull;
    v = (v * 10000 + (v >> 32)) & 0xFFFF'FFFFull;
    out = double(v) / kPow10[frac];
    return true;
}

// `parse_double` for the texts `parse_short_decimal` leaves (long, with an exponent, or faulty),
// out of line so that the short form, inlined in every column read, needs no stack frame.
[[gnu::noinline]] bool parse_long_double(std::string_view s, double& out) noexcept {
    double v;
    if (!velora_core::parse_decimal(s, v) || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// A GTFS float: a decimal number in the usual notation (optional sign, digits with an optional
// point, optional exponent). nan, inf and infinity are not decimal numbers, and a value too large
// for a double would be infinity, which no GTFS consumer reads: all are refused. A value too
// small for a double reads as zero, as a float parser gives it.
[[gnu::always_inline]] inline bool parse_double(std::string_view s, double& out) noexcept {
    return parse_short_decimal(s, out) || parse_long_double(s, out);
}

template <class U>
constexpr const char* uint_range() {
    if constexpr (sizeof(U) == 1) return "0 to 255";
    if constexpr (sizeof(U) == 2) return "0 to 65535";
    return "0 to 4294967295";
}

// ---------------------------------------------------------------------------------------------
// Columns

// Where each known column sits in the header (-1 when missing), and the header's own fault (a
// known column named twice), which is reported on every record as the record cannot be mapped.
struct ColumnIndex {
    std::vector<int> at;
    std::string fault;
    std::vector<size_t> unknown;  // the header fields of no known column, in order
};

ColumnIndex index_columns(const std::vector<std::string>& header,
                          std::span<const std::string_view> columns) {
    ColumnIndex ix;
    ix.at.assign(columns.size(), -1);
    for (size_t h = 0; h < header.size(); ++h) {
        for (size_t c = 0; c < columns.size(); ++c) {
            if (header[h] != columns[c]) continue;
            if (ix.at[c] >= 0 && ix.fault.empty())
                ix.fault = velora_io::str_cat("duplicate column `", columns[c], "` (header fields ",
                                              ix.at[c], " and ", h, ")");
            else if (ix.at[c] < 0)
                ix.at[c] = int(h);
        }
    }
    for (size_t h = 0; h < header.size(); ++h)
        if (std::find(columns.begin(), columns.end(), header[h]) == columns.end())
            ix.unknown.push_back(h);
    return ix;
}

// Reads the fields of one record by column. A failed read leaves a description in `fault`.
class Row {
  public:
    Row(const CsvReader& rec, const ColumnIndex& ix, std::span<const std::string_view> names,
        std::string& fault)
        : rec_(rec), at_(ix.at.data()), names_(names), fault_(fault) {}

    [[gnu::always_inline]] bool text(int c, std::string_view& out) {
        if (!get(c, out)) return missing(c);
        return true;
    }
    [[gnu::always_inline]] void opt(int c, OptField& out) {
        std::string_view v;
        if (get(c, v) && !v.empty())
            out = v;
        else
            out.reset();
    }
    template <class U>
    [[gnu::always_inline]] bool num(int c, U& out) {
        std::string_view v;
        if (!get(c, v)) return missing(c);
        return parse_uint(v, out) || bad_uint<U>(c, v);
    }
    template <class U>
    [[gnu::always_inline]] bool opt_num(int c, std::optional<U>& out) {
        std::string_view v;
        if (!get(c, v) || v.empty()) {
            out.reset();
            return true;
        }
        // Code columns hold one digit, which every U holds: no loop, no range check.
        if (v.size() == 1) {
            unsigned d = unsigned(v[0]) - unsigned('0');  // wraps above 9 for every non-digit
            if (d <= 9) {
                out = static_cast<U>(d);
                return true;
            }
        }
        U x;
        if (!parse_uint(v, x)) return bad_uint<U>(c, v);
        out = x;
        return true;
    }
    [[gnu::always_inline]] bool flt(int c, double& out) {
        std::string_view v;
        if (!get(c, v)) return missing(c);
        return decimal(v, out) || bad_float(c, v);
    }
    [[gnu::always_inline]] bool opt_flt(int c, std::optional<double>& out) {
        std::string_view v;
        if (!get(c, v) || v.empty()) {
            out.reset();
            return true;
        }
        double x;
        if (!decimal(v, x)) return bad_float(c, v);
        out = x;
        return true;
    }

  private:
    // `parse_double`, a word at a time for a short field whose eight bytes from its start the
    // input holds.
    [[gnu::always_inline]] bool decimal(std::string_view v, double& out) const {
        if constexpr (std::endian::native == std::endian::little) {
            if (v.size() - 1 < 8 && rec_.readable8(v.data())) {  // 1 to 8 bytes
                uint64_t w;
                std::memcpy(&w, v.data(), 8);
                if (short_decimal_word(w, v.size(), out)) return true;
            }
        }
        return parse_double(v, out);
    }
    // A column missing from the header, or a field missing from a short record (lenient reads).
    [[gnu::always_inline]] bool get(int c, std::string_view& out) const {
        // A missing column (-1) converts to SIZE_MAX, so one compare covers both cases.
        size_t i = size_t(ptrdiff_t(at_[c]));
        if (i >= rec_.size()) return false;
        out = rec_[i];
        return true;
    }
    [[gnu::cold]] bool missing(int c) {
        fault_ = velora_io::str_cat("missing required column `", names_[size_t(c)], "`");
        return false;
    }
    template <class U>
    [[gnu::cold]] bool bad_uint(int c, std::string_view v) {
        fault_ = velora_io::str_cat("field ", at_[c], " (`", names_[size_t(c)], "`): '", v,
                                    "' is not an integer from ", uint_range<U>());
        return false;
    }
    [[gnu::cold]] bool bad_float(int c, std::string_view v) {
        fault_ = velora_io::str_cat("field ", at_[c], " (`", names_[size_t(c)], "`): '", v,
                                    "' is not a decimal number");
        return false;
    }

    const CsvReader& rec_;
    const int* at_;
    std::span<const std::string_view> names_;
    std::string& fault_;
};

// ---------------------------------------------------------------------------------------------
// The mapping of a row onto a raw record, column by column from the file's column table
// (columns.hpp), each column read as its raw member's type asks. A `map` that returns true has
// written every member of the raw record (which is reused from record to record); the first
// column that fails, in table order, is the record's fault. `kNewIds`, where present, is the
// kind of the id each record brings anew, for which the interner makes room up front.

template <class Raw, size_t I = 0>
consteval size_t slot_of_raw() {
    if constexpr (std::is_same_v<typename FileAt<I>::Raw, Raw>)
        return I;
    else
        return slot_of_raw<Raw, I + 1>();
}
template <class Raw>
using ModelOfRaw = typename FileAt<slot_of_raw<Raw>()>::Model;

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// One field into a raw member, by the member's type.
template <class T>
[[gnu::always_inline]] inline bool read_field(Row& w, int c, T& out) {
    if constexpr (std::is_same_v<T, std::string_view>) {
        return w.text(c, out);
    } else if constexpr (std::is_same_v<T, OptField>) {
        w.opt(c, out);
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        return w.flt(c, out);
    } else if constexpr (std::is_same_v<T, std::optional<double>>) {
        return w.opt_flt(c, out);
    } else if constexpr (kIsOptional<T>) {
        return w.opt_num(c, out);
    } else {
        return w.num(c, out);
    }
}

template <class Raw>
struct NewIds {};
template <>
struct NewIds<RawStop> {
    static constexpr Interner::Slot kNewIds = Interner::kStop;
};
template <>
struct NewIds<RawRoute> {
    static constexpr Interner::Slot kNewIds = Interner::kRoute;
};
template <>
struct NewIds<RawTrip> {
    static constexpr Interner::Slot kNewIds = Interner::kTrip;
};

template <class Raw>
struct Format : NewIds<Raw> {
    using Model = ModelOfRaw<Raw>;
    // The names looked for in the header; a column's index is its place here.
    static constexpr const auto& columns = kReadNames<Model>;

    template <size_t I>
    [[gnu::always_inline]] static bool read(Row& w, Raw& r) {
        constexpr const auto& c = kColumn<Model, I>;
        if constexpr (std::remove_cvref_t<decltype(c)>::kRead)
            return read_field(w, kReadIndex<Model, I>, r.*c.raw);
        else
            return true;
    }
    [[gnu::always_inline]] static bool map(Row& w, Raw& r) {
        return [&]<size_t... I>(std::index_sequence<I...>) {
            return (read<I>(w, r) && ...);
        }(std::make_index_sequence<kColumnCount<Model>>());
    }
};

// ---------------------------------------------------------------------------------------------
// Problems that change nothing: found while reading, reported as ReadWarnings

// Whether `a` is one edit (a byte inserted, removed or replaced) from `b`, or `b` in other case.
bool near_name(std::string_view a, std::string_view b) {
    if (a.size() == b.size()) {
        size_t diff = 0;
        bool case_only = true;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] == b[i]) continue;
            ++diff;
            if (velora_core::ascii_lower(a[i]) != velora_core::ascii_lower(b[i])) case_only = false;
        }
        return diff <= 1 || case_only;
    }
    if (a.size() + 1 != b.size() && b.size() + 1 != a.size()) return false;
    std::string_view shorter = a.size() < b.size() ? a : b, longer = a.size() < b.size() ? b : a;
    size_t i = 0;
    while (i < shorter.size() && shorter[i] == longer[i]) ++i;
    return shorter.substr(i) == longer.substr(i + 1);
}

// The header's problems: a column GTFS requires that is missing, a column of no known name that
// is one edit or a case away from a known column the header lacks.
template <class Model>
void check_header(const std::vector<std::string>& header, const ColumnIndex& ix,
                  std::vector<ReadWarning>& out) {
    const std::string file = kFileOf<Model>.name;
    each_column<Model>([&](auto i) {
        constexpr const auto& c = kColumn<Model, i>;
        if constexpr (std::remove_cvref_t<decltype(c)>::kRead) {
            if (c.need == Need::Required && ix.at[size_t(kReadIndex<Model, i>)] < 0) {
                std::string message = velora_io::str_cat(file, " has no ", c.name, " column");
                message += c.if_missing ? velora_io::str_cat("; ", c.if_missing)
                                        : std::string(", which GTFS requires");
                out.push_back({file, 1, "MISSING_COLUMN", std::move(message)});
            }
        }
    });
    for (size_t h : ix.unknown) {
        const std::string& name = header[h];
        for (size_t c = 0; c < kReadNames<Model>.size(); ++c) {
            if (ix.at[c] >= 0 || !near_name(name, kReadNames<Model>[c])) continue;
            out.push_back({file, 1, "MISTYPED_COLUMN",
                           velora_io::str_cat(file, ": column '", name,
                                              "' is not a GTFS column; did you mean '",
                                              kReadNames<Model>[c], "'?")});
            break;
        }
    }
}

// The columns whose value in `r` does not read as the column's kind, one bit per column of the
// table: a time that is no time, a code above the largest GTFS defines, a coordinate out of
// range. The model takes such values all the same (a time as absent, a code as its default).
template <class Raw>
[[gnu::always_inline]] inline uint32_t bad_values(const Raw& r) {
    using Model = ModelOfRaw<Raw>;
    static_assert(kColumnCount<Model> <= 32);
    uint32_t bad = 0;
    each_column<Model>([&](auto i) {
        constexpr const auto& c = kColumn<Model, i>;
        if constexpr (std::remove_cvref_t<decltype(c)>::kRead) {
            const auto& v = r.*c.raw;
            using V = std::remove_cvref_t<decltype(v)>;
            bool wrong = false;
            if constexpr (c.kind == Kind::Time) {
                wrong = v && !parse_time_fast(*v);
            } else if constexpr (c.kind == Kind::RouteType) {
                wrong = v > 12 || (v >= 8 && v <= 10);
            } else if constexpr (c.kind == Kind::Code && c.limit != 0) {
                if constexpr (kIsOptional<V>)
                    wrong = v && *v > c.limit;
                else
                    wrong = v > c.limit;
            } else if constexpr (c.kind == Kind::Latitude || c.kind == Kind::Longitude) {
                constexpr double range = c.kind == Kind::Latitude ? 90.0 : 180.0;
                if constexpr (kIsOptional<V>)
                    wrong = v && !(std::fabs(*v) <= range);
                else
                    wrong = !(std::fabs(v) <= range);
            }
            bad |= uint32_t(wrong) << i;
        }
    });
    return bad;
}

// The values of a file that do not read as their kind, counted per column, with the first.
template <class Model>
class ValueProblems {
  public:
    void add(uint32_t bad, uint64_t line, const CsvReader& rd, const ColumnIndex& ix) {
        while (bad) {
            const unsigned i = unsigned(std::countr_zero(bad));
            bad &= bad - 1;
            if (count_[i]++ == 0) {
                line_[i] = line;
                const size_t at = size_t(ix.at[size_t(kReadIndexOf[i])]);
                first_[i] = std::string(at < rd.size() ? rd[at] : std::string_view());
            }
        }
    }
    void report(std::vector<ReadWarning>& out) const {
        const std::string file = kFileOf<Model>.name;
        each_column<Model>([&](auto i) {
            constexpr const auto& c = kColumn<Model, i>;
            if (count_[i] == 0) return;
            std::string what;
            if constexpr (c.kind == Kind::Time)
                what = "a time; read as absent";
            else if constexpr (c.kind == Kind::RouteType)
                what = "a basic route type (0 to 7, 11 or 12); read as 3 (bus)";
            else if constexpr (c.kind == Kind::Code)
                what = velora_io::str_cat("a code from 0 to ", c.limit, "; read as no code given");
            else if constexpr (c.kind == Kind::Latitude)
                what = "a latitude (-90 to 90); kept as read";
            else
                what = "a longitude (-180 to 180); kept as read";
            out.push_back({file, line_[i], "INVALID_VALUE",
                           velora_io::str_cat(
                               file, ": ", count_[i], count_[i] == 1 ? " value" : " values",
                               " of column '", c.name, "' (first at line ", line_[i], ": '",
                               first_[i], "') ", count_[i] == 1 ? "is" : "are", " not ", what)});
        });
    }

  private:
    // Each column's place among the columns read.
    static constexpr auto kReadIndexOf = [] {
        std::array<int, kColumnCount<Model>> at{};
        each_column<Model>([&](auto i) { at[i] = kReadIndex<Model, i>; });
        return at;
    }();
    uint64_t count_[kColumnCount<Model>] = {};
    uint64_t line_[kColumnCount<Model>] = {};
    std::string first_[kColumnCount<Model>];
};

// The fields of the columns the model has no member for, appended as one row of `x`.
inline void keep_extra(const CsvReader& rd, const ColumnIndex& ix, velora_core::ExtraColumns& x) {
    const size_t n = rd.size();
    size_t room = 0;
    for (size_t h : ix.unknown)
        if (h < n) room += rd[h].size();
    x.add_row(room, [&](size_t k) {
        const size_t h = ix.unknown[k];
        return h < n ? rd[h] : std::string_view();
    });
}
// The extra columns of a file, without rows, with room for about `records` rows.
velora_core::ExtraColumns extra_of(const std::vector<std::string>& header, const ColumnIndex& ix,
                                   size_t records) {
    velora_core::ExtraColumns x;
    for (size_t h : ix.unknown) x.names.push_back(header[h]);
    // Room that no row uses is never written, and so costs no memory (see estimate_records).
    x.parts.back().ends.reserve(records);
    x.parts.back().bytes.reserve(records * (2 + 8 * x.names.size()));
    return x;
}

// ---------------------------------------------------------------------------------------------
// The record loop

// Lines holding at least one byte besides their terminator: about the records of a sample, as
// blank lines make no record.
size_t count_filled_lines(std::string_view text) {
    size_t n = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (const void* hit = std::memchr(p, '\n', size_t(end - p))) {
        const char* lf = static_cast<const char*>(hit);
        n += lf > p && !(lf - p == 1 && *p == '\r');
        p = lf + 1;
    }
    return n + (p < end);
}

// The record count to reserve, so that the list of a large file is allocated once instead of
// growing by doubling (which copies it and can leave up to half of it unused). It is bounded by
// what the input holds: the records of a sample (its filled lines, so that blank lines reserve
// nothing), scaled to the input's expected size with a margin. Text in memory is counted whole;
// a text read in pieces is judged by its first piece and its size hint, which for a ZIP entry is
// bounded by its compressed size. Reserved memory that is never written is never backed by pages.
// Small inputs are not worth the pass.
size_t estimate_records(const CsvSource& src) {
    if (!src.file) return src.text.size() < (64 << 10) ? 0 : count_filled_lines(src.text);
    std::string_view first = src.file->view();
    const size_t records = count_filled_lines(first);
    if (src.file->eof() || first.empty() || records == 0) return records;
    const double per_byte = double(records) / double(first.size());
    return size_t(double(src.file->size_hint()) * per_byte * 1.1) + 1024;
}

// No GTFS record comes near this; it bounds the buffer of a file read in pieces.
constexpr size_t kMaxRecordInPieces = size_t(8) << 20;

// Floats are read in round-to-nearest whatever mode the calling thread has set, so that a text
// always gives the value Python's float() gives it (both the fast decimal path and from_chars
// follow the current mode). The thread's mode is put back afterwards.
class RoundToNearest {
  public:
    RoundToNearest() noexcept : saved_(std::fegetround()) {
        if (saved_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
    }
    ~RoundToNearest() {
        if (saved_ != FE_TONEAREST) std::fesetround(saved_);
    }
    RoundToNearest(const RoundToNearest&) = delete;
    RoundToNearest& operator=(const RoundToNearest&) = delete;

  private:
    int saved_;
};

[[gnu::cold]] std::string positioned(const CsvReader& rd, const std::string& what) {
    const auto& p = rd.position();
    return velora_io::str_cat("CSV deserialize error: record ", p.record, " (line: ", p.line,
                              ", byte: ", p.byte, "): ", what);
}

// The second thread's side of a file read on two threads (see SplitRead), as the record loop
// sees it.
class TailHook {
  public:
    // Records starting at or past this byte may be the second thread's.
    uint64_t boundary = UINT64_MAX;
    // Starts the second thread, once the header is known; it may decline.
    virtual void start(const ColumnIndex& ix, size_t fields) = 0;
    // Called once, on the first record the loop meets at or past `boundary`, starting at byte
    // `at`: true when the second thread's records are the rest of the file.
    virtual bool take_rest(uint64_t at) = 0;
    // Set before `start`: whether the caller looks for values that do not read as their kind
    // (the second thread then gives up on meeting one, so that the caller finds it), and the
    // extra columns to keep, without rows (none: not kept). Once the rest is taken, `extra` holds
    // the second thread's rows of them.
    bool check = false;
    velora_core::ExtraColumns extra;

  protected:
    ~TailHook() = default;
};

// Calls `emit(raw)` for every record mapped onto `Raw`; `emit` returns an empty result or the
// conversion's error, which ends the file. With a `tail`, the loop stops early where `tail`
// takes the rest of the file.
template <class Raw, class Emit>
ParseResult<void> for_each_raw(CsvSource csv, const FileOptions& opt, Emit&& emit,
                               TailHook* tail = nullptr) {
    const bool lenient = opt.lenient;
    RoundToNearest nearest;
    using F = Format<Raw>;
    velora_io::FileChunks* file = csv.file;
    // A record read in pieces may not grow past a bound, so that a file of one endless record
    // (a zip bomb of zeros, say) fails once the bound is read instead of filling memory.
    CsvReader rd(
        file ? file->view() : csv.text,
        velora_io::CsvOptions{',', true, true, lenient, kMaxRecordInPieces, opt.closed_quotes},
        file ? file->eof() : true);
    ColumnIndex ix;
    bool indexed = false;
    std::string fault;
    using Model = ModelOfRaw<Raw>;
    const bool checking = opt.problems != nullptr;
    bool keeping = false;  // the file has extra columns, and they are kept
    ValueProblems<Model> values;
    auto done = [&]() -> ParseResult<void> {
        if (checking) values.report(*opt.problems);
        return {};
    };
    // One raw record for the whole file: `F::map` writes every member of a record it accepts, so
    // nothing of an earlier record shows through, and a record it refuses is not used.
    Raw raw;
    for (;;) {
        auto st = rd.next();
        if (st == CsvReader::Status::NeedMore) {
            if (auto r = file->advance(rd.consumed()); !r) return r;
            rd.feed(file->view(), file->eof(), file->offset());
            continue;
        }
        if (!indexed) {
            ix = index_columns(rd.header(), F::columns);
            indexed = true;
            if (checking && !rd.failed() && !rd.header().empty())
                check_header<Model>(rd.header(), ix, *opt.problems);
            keeping = opt.extra && !ix.unknown.empty() && ix.fault.empty() && !rd.failed();
            const size_t expected = keeping ? estimate_records(csv) : 0;
            if (keeping) *opt.extra = extra_of(rd.header(), ix, expected);
            if (tail && ix.fault.empty() && !rd.failed()) {
                tail->check = checking;
                if (keeping) tail->extra = extra_of(rd.header(), ix, expected);
                tail->start(ix, rd.header().size());
            }
        }
        if (st == CsvReader::Status::End) return done();
        if (tail && rd.position().byte >= tail->boundary) [[unlikely]] {
            const uint64_t at = rd.position().byte;
            tail->boundary = UINT64_MAX;
            if (tail->take_rest(at)) {
                if (keeping) opt.extra->append(std::move(tail->extra));
                return done();
            }
        }
        fault.clear();
        if (st == CsvReader::Status::Error) {
            fault = rd.error();
        } else if (!ix.fault.empty()) {
            fault = positioned(rd, ix.fault);
        } else {
            Row row(rd, ix, F::columns, fault);
            if (F::map(row, raw)) {
                if (auto r = emit(raw); !r) return r;
                if (checking) {
                    if (const uint32_t bad = bad_values(raw)) [[unlikely]]
                        values.add(bad, rd.position().line, rd, ix);
                }
                if (keeping) keep_extra(rd, ix, *opt.extra);
                continue;
            }
            fault = positioned(rd, fault);
        }
        // A header that cannot be read leaves nothing to map the records by, and a record too
        // long to read leaves no place to go on from, even leniently.
        if (!lenient || rd.failed()) return std::unexpected(ParseError::csv(std::move(fault)));
        Warning skipped{"MALFORMED_RECORD", "skipping malformed record: " + fault, std::nullopt};
        if (opt.warnings)
            opt.warnings->add(std::move(skipped));
        else
            WarningSink::standard_error().add(std::move(skipped));
    }
}

// Builds the model record right inside the list: `emplace_back` constructs from the prvalue the
// conversion operator returns, so no temporary record is moved and destroyed per row.
template <class Raw>
struct Converted {
    const Raw& raw;
    Interner& in;
    template <class Model>
    operator Model() const {
        return from_raw(raw, in);
    }
};

// ---------------------------------------------------------------------------------------------
// Two threads for a large file
//
// A large file is read by two threads: the calling thread from the start, a second thread from
// the first line start at or past a byte a little before the middle (`mid`) to the end, with an
// interner of its own and its records kept in blocks. When the caller's loop meets its first
// record at or past `mid`, it waits for the second thread. If that record is where the second
// thread began, and the second thread read to the end with no fault of any kind, the second
// thread's records are the rest of the file: their texts are handed over to the caller's
// interner and they are appended in order. Otherwise (the line start was inside a quoted field,
// the second thread met a faulty record, a read failed) its work is dropped and the caller reads
// on by itself. Either way the result is the one-thread read's, down to the fault reported and
// the warnings given: the second thread reports nothing, and its records are used only where
// the caller would have read the same records from the same bytes, a record start leaving the
// reader in the same state whatever came before it.

// The caller's share of the bytes: it also hands the second thread's texts over afterwards.
constexpr double kCallerShare = 0.5;
// Records per block of the second thread: its blocks are freed one by one as they are appended,
// so that the file's records are never held twice.
constexpr size_t kTailBlock = size_t(1) << 14;

// Every text of a model record, which `from_raw` takes from the interner: a handover must reach
// each of them (see Interner::Handover). A text member added to a record is added here too; the
// size checks recall it.
template <class F>
void each_text(StopTime& r, F&& f) {
    static_assert(sizeof(StopTime) == 56);
    f(r.trip_id), f(r.stop_id), f(r.stop_headsign);
}
template <class F>
void each_text(Trip& r, F&& f) {
    static_assert(sizeof(Trip) == 72);
    f(r.id), f(r.route_id), f(r.service_id), f(r.headsign), f(r.short_name), f(r.block_id),
        f(r.shape_id), f(r.vehicle_journey_code);
}
template <class F>
void each_text(Stop& r, F&& f) {
    static_assert(sizeof(Stop) == 112);
    f(r.id), f(r.code), f(r.name), f(r.desc), f(r.zone_id), f(r.url), f(r.parent_station),
        f(r.timezone), f(r.platform_code), f(r.atco_code), f(r.naptan_code);
}
template <class Model>
concept Splittable = requires(Model& m) { each_text(m, [](auto&) {}); };

// What both kinds of split read share: where the second thread starts, and its record loop.
template <class Raw>
class TailRead : public TailHook {
  protected:
    // Splits `csv` when it is large enough (or where `opt.split_at` says) and its bytes can be
    // read from the middle; otherwise the hook does nothing.
    TailRead(CsvSource csv, const FileOptions& opt)
        : lenient_(opt.lenient), closed_quotes_(opt.closed_quotes), used_(opt.splits_used) {
        const uint64_t size = csv.file ? csv.file->size_hint() : csv.text.size();
        uint64_t mid = opt.split_at;
        if (!mid) mid = velora_io::split_point(size, kCallerShare);
        if (!mid) return;
        tail_.emplace(csv.text, csv.file, mid);
        if (tail_->usable()) mid_ = mid;
    }
    TailRead(const TailRead&) = delete;
    TailRead& operator=(const TailRead&) = delete;
    ~TailRead() = default;

    // Keeps what the second thread needs; false when the file is not split.
    bool prepare(const ColumnIndex& ix, size_t fields) {
        if (!mid_) return false;
        ix_ = ix;
        fields_ = fields;
        return true;
    }
    // The second thread's loop: `emit(raw)` for each record from the tail's start to the end,
    // `stopping()` looked at now and then. True when it read to the end with no fault of any kind.
    template <class Emit, class Stopping>
    bool read_records(Emit&& emit, Stopping&& stopping) {
        using F = Format<Raw>;
        RoundToNearest nearest;
        velora_io::CsvTail& tail = *tail_;
        if (!tail.open(velora_io::CsvOptions{',', false, true, lenient_, kMaxRecordInPieces,
                                             closed_quotes_},
                       fields_))
            return false;
        std::string fault;
        Raw raw;
        for (size_t n = 1;; ++n) {
            if (n % 4096 == 0 && stopping()) return false;
            auto st = tail.next();
            if (st == CsvReader::Status::End) return true;
            if (st == CsvReader::Status::Error) return false;
            if (first_ == UINT64_MAX) first_ = tail.first_record();
            Row row(tail.reader(), ix_, F::columns, fault);
            if (!F::map(row, raw)) return false;
            // A value that does not read is left for the caller, which knows its line.
            if (this->check && bad_values(raw)) [[unlikely]]
                return false;
            emit(raw);
            if (!this->extra.names.empty()) keep_extra(tail.reader(), ix_, this->extra);
        }
    }
    void count_use() const noexcept {
        if (used_) ++*used_;
    }

    uint64_t mid_ = 0;             // 0: no split
    uint64_t first_ = UINT64_MAX;  // where the second thread's first record starts

  private:
    const bool lenient_;
    const bool closed_quotes_;
    uint64_t* const used_;
    std::optional<velora_io::CsvTail> tail_;
    ColumnIndex ix_;
    size_t fields_ = 0;
};

template <class Raw, class Model>
class SplitRead final : public TailRead<Raw> {
  public:
    // `in` and `out` are the caller's interner and list.
    SplitRead(CsvSource csv, const FileOptions& opt, Interner& in, std::vector<Model>& out)
        : TailRead<Raw>(csv, opt), base_(in), out_(out) {}
    ~SplitRead() { worker_.stop(); }  // before anything it uses goes

    void start(const ColumnIndex& ix, size_t fields) override {
        if (!this->prepare(ix, fields)) return;
        in_.emplace(base_, Interner::Borrow{});
        // Without a thread, one thread reads it all.
        if (worker_.start([this] { return read(); })) this->boundary = this->mid_;
    }

    // Appends the second thread's blocks to the caller's list as they come, while it reads on,
    // as long as they hold none of its own new texts (those wait for the handover in `finish`).
    // Undone if it turns out that its records are not the rest of the file.
    bool take_rest(uint64_t at) override {
        const size_t mine = out_.size();
        // `first_` is set before the first block is handed over.
        const bool whole = worker_.take([&] { return this->first_ == at; },
                                        [&](Block& b) {
                                            if (later_.empty() && !b.new_texts)
                                                relocate(b.records);
                                            else
                                                later_.push_back(std::move(b));
                                        });
        if (whole) {
            this->count_use();
            return true;
        }
        out_.erase(out_.begin() + ptrdiff_t(mine), out_.end());
        later_.clear();
        return false;
    }
    // After the loop, when the rest was taken: the blocks that hold texts new to the second
    // thread, their texts handed over to the caller's interner, appended.
    void finish() {
        if (later_.empty()) return;
        Interner::Handover handover(base_, *in_);
        for (Block& b : later_) {
            // The blocks a few records ahead are asked for while this one is adopted.
            constexpr size_t kAhead = 8;
            Records& records = b.records;
            for (size_t i = 0; i < records.size(); ++i) {
                if (i + kAhead < records.size())
                    each_text(records[i + kAhead],
                              [](auto& t) { Interner::Handover::prefetch(t); });
                each_text(records[i], [&](auto& t) { handover.adopt(t); });
            }
            relocate(records);
        }
        later_.clear();
    }

  private:
    // Mapped whole: a freed block goes back to the system at once (see MappedAllocator).
    using Records = std::vector<Model, velora_core::MappedAllocator<Model>>;
    struct Block {
        Records records;
        bool new_texts;  // the second thread's interner had texts of its own by then
    };

    // Moves the records over and frees their block.
    void relocate(Records& records) {
        out_.insert(out_.end(), std::make_move_iterator(records.begin()),
                    std::make_move_iterator(records.end()));
        Records().swap(records);
    }
    void hand_over(Records& records) {
        worker_.hand_over(Block{std::move(records), in_->size() != borrowed_});
        records = {};
    }
    bool read() {
        borrowed_ = in_->size();
        Records block;
        const bool whole = this->read_records(
            [&](const Raw& raw) {
                if (block.capacity() == 0) block.reserve(kTailBlock);
                block.emplace_back(Converted<Raw>{raw, *in_});
                if (block.size() == kTailBlock) hand_over(block);
            },
            [&] { return worker_.stopping(); });
        if (whole && !block.empty()) hand_over(block);
        return whole;
    }

    Interner& base_;
    std::vector<Model>& out_;
    // The second thread's; read by the caller only once it has been handed a block or the end.
    std::optional<Interner> in_;
    size_t borrowed_ = 0;  // texts its interner started with
    velora_io::TailThread<Block> worker_;
    // The caller's: blocks waiting for the handover.
    std::vector<Block> later_;
};

inline void forget(Text& t) noexcept {
    UnpublishedTexts::take(t);
}
inline void forget(OptText& t) noexcept {
    UnpublishedTexts::take(UnpublishedTexts::inner(t));
}

// Records on their way to a sink, gathered a chunk at a time; their texts come from a Scoped
// interner.
template <class Model>
class SinkChunk {
  public:
    explicit SinkChunk(RecordSink<Model>& sink) : sink_(sink) { records_.reserve(kSinkChunk); }
    template <class Raw>
    void add(const Raw& raw, Interner& in) {
        records_.emplace_back(Converted<Raw>{raw, in});
        if (records_.size() == kSinkChunk) flush();
    }
    void flush() {
        if (records_.empty()) return;
        sink_.add(records_);
        // The texts are given up uncounted, their interner being Scoped: letting go of a record
        // then touches none of its texts' blocks.
        for (Model& r : records_) each_text(r, [](auto& t) { forget(t); });
        records_.clear();
    }

  private:
    // Enough records that a sink's cost per call vanishes, few enough to stay in the nearer
    // caches until the sink reads them.
    static constexpr size_t kSinkChunk = 2048;
    RecordSink<Model>& sink_;
    std::vector<Model> records_;
};

// A file read on two threads into a sink: the second thread puts its records into a sink of its
// own (a fork of the caller's) with texts of its own, and when its records are the rest of the
// file that sink is appended to the caller's. No record and no text is handed over one by one.
template <class Raw, class Model>
class SinkSplit final : public TailRead<Raw> {
  public:
    SinkSplit(CsvSource csv, const FileOptions& opt, RecordSink<Model>& sink)
        : TailRead<Raw>(csv, opt), sink_(sink) {}
    ~SinkSplit() { worker_.stop(); }  // before anything it uses goes

    void start(const ColumnIndex& ix, size_t fields) override {
        if (!this->prepare(ix, fields)) return;
        later_ = sink_.fork();
        if (worker_.start([this] { return read(); })) this->boundary = this->mid_;
    }
    bool take_rest(uint64_t at) override {
        taken_ = worker_.take([&] { return this->first_ == at; }, [](Done&) {});
        if (taken_) this->count_use();
        return taken_;
    }
    // After the caller's own records: the second thread's, when they are the rest of the file.
    void finish() {
        if (taken_) sink_.append(*later_);
    }

  private:
    struct Done {};  // nothing is handed over before the end
    bool read() {
        SinkChunk<Model> chunk(*later_);
        const bool whole = this->read_records([&](const Raw& raw) { chunk.add(raw, in_); },
                                              [&] { return worker_.stopping(); });
        if (whole) chunk.flush();
        return whole;
    }

    RecordSink<Model>& sink_;
    std::unique_ptr<RecordSink<Model>> later_;
    // The second thread's texts: kept until the caller's sink is finished, since the appended
    // records' texts must stay valid until then.
    Interner in_{Interner::Scoped{}};
    bool taken_ = false;
    velora_io::TailThread<Done> worker_;
};

template <class Raw, class Model>
ParseList<Model> parse_csv(CsvSource csv, FileOptions opt, Interner& in) {
    std::vector<Model> out;
    if (size_t n = estimate_records(csv)) {
        out.reserve(n);
        if constexpr (requires { Format<Raw>::kNewIds; }) in.reserve(Format<Raw>::kNewIds, n);
    }
    if constexpr (Splittable<Model>) {
        // No conversion of these can fail (they convert straight to Model), so the order of
        // faults is the CSV reader's alone.
        static_assert(std::is_same_v<decltype(from_raw(std::declval<const Raw&>(), in)), Model>);
        SplitRead<Raw, Model> split(csv, opt, in, out);
        auto r = for_each_raw<Raw>(
            csv, opt,
            [&](const Raw& raw) -> ParseResult<void> {
                out.emplace_back(Converted<Raw>{raw, in});
                return {};
            },
            &split);
        if (!r) return std::unexpected(std::move(r.error()));
        split.finish();
        return out;
    } else {
        // Records are converted as they are read, so no raw records are held. With CsvFirst the
        // file is read to its end before a conversion fault counts: a record the CSV reader rejects
        // anywhere in the file is the file's result, a conversion fault only when the CSV text is
        // sound; after the first conversion fault the rest of the file is only read. With FileOrder
        // the first conversion fault ends the read at once.
        std::optional<ParseError> conversion_fault;
        auto r = for_each_raw<Raw>(csv, opt, [&](const Raw& raw) -> ParseResult<void> {
            if constexpr (std::is_same_v<decltype(from_raw(raw, in)), Model>) {
                out.emplace_back(Converted<Raw>{raw, in});
            } else {
                if (conversion_fault) return {};
                auto m = from_raw(raw, in);
                if (!m) {
                    if (opt.faults == FaultOrder::FileOrder)
                        return std::unexpected(std::move(m.error()));
                    conversion_fault = std::move(m.error());
                    return {};
                }
                out.push_back(std::move(*m));
            }
            return {};
        });
        if (!r) return std::unexpected(std::move(r.error()));
        if (conversion_fault) return std::unexpected(std::move(*conversion_fault));
        return out;
    }
}

ParseList<Shape> parse_shapes(CsvSource csv, FileOptions opt, Interner& in) {
    std::vector<Shape> shapes;
    // Interned ids share one block per distinct text, so the block address identifies a shape.
    std::unordered_map<const char*, size_t> slot;
    Text last_id;
    size_t last_slot = 0;
    uint32_t rows = 0;
    auto r = for_each_raw<RawShape>(csv, opt, [&](const RawShape& raw) -> ParseResult<void> {
        Text id = in.text(raw.shape_id, Interner::kShape);
        size_t s;
        if (!shapes.empty() && id.data() == last_id.data()) {
            s = last_slot;  // rows of one shape usually follow each other
        } else {
            auto [it, fresh] = slot.try_emplace(id.data(), shapes.size());
            if (fresh) shapes.push_back(Shape{id, {}});
            s = it->second;
            last_id = id;
            last_slot = s;
        }
        ShapePoint& p = shapes[s].points.emplace_back(from_raw(raw));
        p.row = ++rows;  // shapes.txt is never read on two threads: records come in order
        return {};
    });
    if (!r) return std::unexpected(std::move(r.error()));
    for (Shape& sh : shapes) {
        auto by_seq = [](const ShapePoint& a, const ShapePoint& b) {
            return a.sequence < b.sequence;
        };
        if (!std::is_sorted(sh.points.begin(), sh.points.end(), by_seq))
            std::stable_sort(sh.points.begin(), sh.points.end(), by_seq);
        sh.points.shrink_to_fit();
    }
    return shapes;
}

// One file's parser: its raw rows converted one by one, or gathered into shapes.
template <class Model>
ParseList<Model> parse_model(CsvSource csv, FileOptions opt, Interner& in) {
    if constexpr (std::is_same_v<Model, Shape>)
        return parse_shapes(csv, opt, in);
    else
        return parse_csv<typename FileAt<kSlotOf<Model>>::Raw, Model>(csv, opt, in);
}

}  // namespace

template <class Model>
    requires kSinkable<Model>
ParseResult<void> parse_into(CsvSource csv, FileOptions opt, RecordSink<Model>& sink) {
    static_assert(Splittable<Model>);
    using Raw = typename FileAt<kSlotOf<Model>>::Raw;
    // The texts of the records: they outlive every record, and the sink until it is finished.
    Interner in{Interner::Scoped{}};
    if (size_t n = estimate_records(csv)) {
        sink.expect(n);
        if constexpr (requires { Format<Raw>::kNewIds; }) in.reserve(Format<Raw>::kNewIds, n);
    }
    SinkSplit<Raw, Model> split(csv, opt, sink);
    SinkChunk<Model> chunk(sink);
    auto r = for_each_raw<Raw>(
        csv, opt,
        [&](const Raw& raw) -> ParseResult<void> {
            chunk.add(raw, in);
            return {};
        },
        &split);
    if (!r) return r;
    chunk.flush();
    split.finish();
    sink.finish();
    return {};
}
template ParseResult<void> parse_into(CsvSource, FileOptions, RecordSink<Stop>&);
template ParseResult<void> parse_into(CsvSource, FileOptions, RecordSink<Trip>&);
template ParseResult<void> parse_into(CsvSource, FileOptions, RecordSink<StopTime>&);

const PerFile<FileParser> kParsers = []<size_t... I>(std::index_sequence<I...>) {
    return PerFile<FileParser>{&parse_model<typename FileAt<I>::Model>...};
}(std::make_index_sequence<kFileCount>());

ParseResult<uint64_t> count_records(CsvSource csv) {
    velora_io::CsvRecordCounter counter;
    if (velora_io::FileChunks* file = csv.file) {
        // Every piece is counted whole, so each is dropped entirely before the next is read.
        for (;;) {
            counter.feed(file->view());
            if (file->eof()) break;
            if (auto r = file->advance(file->view().size()); !r)
                return std::unexpected(std::move(r.error()));
        }
    } else {
        counter.feed(csv.text);
    }
    uint64_t records = counter.finish();
    return records ? records - 1 : 0;  // the header row
}

}  // namespace velora_gtfs
