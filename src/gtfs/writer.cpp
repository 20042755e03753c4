#include "gtfs/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/ascii.hpp"
#include "core/date.hpp"
#include "core/number_format.hpp"
#include "core/ordered_parallel.hpp"
#include "gtfs/columns.hpp"
#include "gtfs/files.hpp"
#include "io/csv.hpp"
#include "io/file.hpp"
#include "io/zip.hpp"

namespace velora_gtfs {

using namespace velora_core;
using velora_io::CsvWriter;

namespace {

// The part of a file to render: the records of elements [begin, end), after the header row if
// `header`. A file is cut into such parts to be rendered and compressed on several threads.
struct Slice {
    size_t begin, end;
    bool header;
};

// Records are written through a raw pointer into room reserved for the whole record at its
// widest, instead of field by field through CsvWriter: the same bytes as CsvWriter would write.
namespace raw {
// A text field quoted at worst: every byte doubled, and the two quotes.
size_t widest(std::string_view s) {
    return 2 * s.size() + 2;
}
// A number field at its widest (fixed notation of the largest double).
constexpr size_t kNumber = 400;

// Whether the text needs quoting: it holds the delimiter, a quote or a line break. All four are
// below '-' (0x2D), so eight bytes at a time are first checked for any byte below it (a byte b
// is below n when b - n borrows into its top bit while b's own top bit is clear: exact for n up
// to 0x80), and only texts with such bytes (spaces, mostly) are looked at byte by byte.
bool needs_quotes(std::string_view s) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
    uint64_t low = 0;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        low |= (w - kOnes * 0x2D) & ~w & kTops;
    }
    for (; i < s.size(); ++i) low |= static_cast<unsigned char>(s[i]) < 0x2D;
    if (!low) return false;
    for (char c : s)
        if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
    return false;
}

char* text(char* p, std::string_view s) {
    if (!needs_quotes(s)) {
        if (!s.empty()) std::memcpy(p, s.data(), s.size());  // an empty view's data may be null
        return p + s.size();
    }
    *p++ = '"';
    for (char c : s) {
        if (c == '"') *p++ = '"';
        *p++ = c;
    }
    *p++ = '"';
    return p;
}

template <class U>
char* uint(char* p, U v) {
    return std::to_chars(p, p + 24, v).ptr;
}

char* time(char* p, OptSeconds t) {
    if (!t) return p;
    const uint32_t s = *t;
    if (s >= 100 * 3600) {
        // At most 13 characters (a 32-bit count of seconds): never allocates, so nothing throws
        // inside resize_and_overwrite.
        const std::string long_time = StopTime::format_time(s);
        std::memcpy(p, long_time.data(), long_time.size());
        return p + long_time.size();
    }
    // Hours below 100 take exactly two digits: the eight bytes are written in place.
    const uint32_t h = s / 3600, m = s % 3600 / 60, x = s % 60;
    p[0] = char('0' + h / 10), p[1] = char('0' + h % 10), p[2] = ':';
    p[3] = char('0' + m / 10), p[4] = char('0' + m % 10), p[5] = ':';
    p[6] = char('0' + x / 10), p[7] = char('0' + x % 10);
    return p + 8;
}

char* number(char* p, double v) {
    // As append_float: the shortest round-trip digits in plain notation.
    if (std::isfinite(v)) return std::to_chars(p, p + kNumber, v, std::chars_format::fixed).ptr;
    std::string s;  // "NaN" or "inf": short enough never to allocate
    append_float(s, v);
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

char* date(char* p, Date d) {
    std::string s;  // at most 11 characters: never allocates
    append_date_compact(s, d);
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// One value in its GTFS text form, by its type; an absent optional is an empty field.
template <class V>
[[gnu::always_inline]] inline char* value(char* p, const V& v) {
    if constexpr (std::is_same_v<V, Text>) {
        return text(p, v.view());
    } else if constexpr (std::is_same_v<V, OptText>) {
        return text(p, v.view_or_empty());
    } else if constexpr (std::is_same_v<V, OptSeconds>) {
        return time(p, v);
    } else if constexpr (std::is_same_v<V, OptDouble>) {
        if (auto d = v.to_std()) return number(p, *d);
        return p;
    } else if constexpr (kIsOptional<V>) {
        return v ? value(p, *v) : p;
    } else if constexpr (std::is_same_v<V, bool>) {
        *p = v ? '1' : '0';
        return p + 1;
    } else if constexpr (std::is_same_v<V, double>) {
        return number(p, v);
    } else if constexpr (std::is_same_v<V, Date>) {
        return date(p, v);
    } else if constexpr (std::is_enum_v<V>) {
        return uint(p, unsigned(velora_core::number(v)));
    } else {
        static_assert(std::is_unsigned_v<V>);
        return uint(p, v);
    }
}
// The widest text of a value.
template <class V>
[[gnu::always_inline]] inline size_t width(const V& v) {
    if constexpr (std::is_same_v<V, Text>)
        return widest(v.view());
    else if constexpr (std::is_same_v<V, OptText>)
        return widest(v.view_or_empty());
    else if constexpr (std::is_same_v<V, OptDouble> || std::is_same_v<V, double> ||
                       std::is_same_v<V, std::optional<double>>)
        return kNumber;
    else
        return 24;
}
}  // namespace raw

// The record a file writes for an element: the element itself, or for a shape the point with
// its shape.
template <class Model>
using RowOf = std::conditional_t<std::is_same_v<Model, Shape>, ShapeRow, Model>;

// One record: the columns written, from the column table, then the extra columns' fields of row
// `extra_row` of `x` (none when `x` is null), then the record's end.
template <class Model>
void write_record(std::string& out, const RowOf<Model>& r, const ExtraColumns* x,
                  size_t extra_row) {
    size_t room = 1;
    each_column<Model>([&](auto i) {
        constexpr const auto& c = kColumn<Model, i>;
        if constexpr (std::remove_cvref_t<decltype(c)>::kRead) room += raw::width(c.written(r)) + 1;
    });
    if (x)
        x->each_field(extra_row, [&](size_t, std::string_view f) { room += raw::widest(f) + 1; });
    const size_t at = out.size();
    out.resize_and_overwrite(at + room, [&](char* base, size_t) {
        char* p = base + at;
        bool first = true;
        each_column<Model>([&](auto i) {
            constexpr const auto& c = kColumn<Model, i>;
            if constexpr (std::remove_cvref_t<decltype(c)>::kRead) {
                if (!first) *p++ = ',';
                first = false;
                p = raw::value(p, c.written(r));
            }
        });
        if (x)
            x->each_field(extra_row, [&](size_t, std::string_view f) {
                *p++ = ',';
                p = raw::text(p, f);
            });
        *p++ = '\n';
        return static_cast<size_t>(p - base);
    });
}

// The extra columns of a list when they line up with it (see ExtraColumns): for shapes, when
// every point's row lies within them.
template <class Model>
const ExtraColumns* lined_up(const std::vector<Model>& v, const ExtraColumns* x) {
    if (!x || x->names.empty()) return nullptr;
    if constexpr (std::is_same_v<Model, Shape>) {
        for (const Shape& s : v)
            for (const ShapePoint& p : s.points)
                if (p.row == 0 || p.row > x->rows()) return nullptr;
        return x;
    } else {
        return x->rows() == v.size() ? x : nullptr;
    }
}

// Appends a slice of one file's text to `out`: the header row if asked (the columns written,
// then the extra columns), then one record per element of the slice (a shape: one per point, in
// stored order). `x` is the list's extra columns, lined up with it, or null.
template <class Model>
void to_csv(const std::vector<Model>& v, Slice part, std::string& out, const ExtraColumns* x) {
    if (part.header) {
        CsvWriter w(out);
        for (std::string_view n : kReadNames<Model>) w.raw_field(n);
        if (x)
            for (const std::string& name : x->names) w.field(name);
        w.end_record();
    }
    for (size_t i = part.begin; i < part.end; ++i) {
        if constexpr (std::is_same_v<Model, Shape>) {
            for (const ShapePoint& p : v[i].points)
                write_record<Model>(out, ShapeRow{&v[i].id, &p}, x, x ? p.row - 1 : 0);
        } else {
            write_record<Model>(out, v[i], x, i);
        }
    }
}

// About this many records make one part of a file (a few megabytes of text): enough parts to
// keep every core busy, each large enough that the new start of its compressed piece costs
// almost nothing.
constexpr size_t kRecordsPerPart = 65536;

// Where a file's elements are cut into parts: part i is [cuts[i], cuts[i + 1]). A file without
// records is one part, its header row.
template <class T>
std::vector<size_t> part_cuts(const std::vector<T>& v) {
    std::vector<size_t> cuts{0};
    if constexpr (std::is_same_v<T, Shape>) {
        size_t points = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            points += v[i].points.size();
            if (points >= kRecordsPerPart && i + 1 < v.size()) {
                cuts.push_back(i + 1);
                points = 0;
            }
        }
    } else {
        for (size_t i = kRecordsPerPart; i < v.size(); i += kRecordsPerPart) cuts.push_back(i);
    }
    cuts.push_back(v.size());
    return cuts;
}

// Writes one file's text into `path`, whole or not at all: its parts rendered on all cores and
// written in order as they are done, so that only the parts in flight are held as text.
template <class T>
ParseResult<void> write_csv_file(const std::string& path, const std::vector<T>& list,
                                 const ExtraColumns* x) {
    auto file = velora_io::AtomicFile::create(path);
    if (!file) return std::unexpected(std::move(file.error()).writing(path));
    const std::vector<size_t> cuts = part_cuts(list);
    const size_t count = cuts.size() - 1;
    ParseResult<void> written;
    const bool ok = ordered_parallel<std::string>(
        count, worker_threads(count),
        [&](size_t i, unsigned) -> std::optional<std::string> {
            std::string text;
            to_csv(list, Slice{cuts[i], cuts[i + 1], i == 0}, text, x);
            return text;
        },
        [&](size_t, std::string&& text) {
            written = file->write(text);
            return written.has_value();
        });
    if (!ok) {
        if (written) written = std::unexpected(ParseError::interrupted());
        return writing(path, std::move(written));
    }
    return writing(path, file->commit());
}

// Whether this feed writes the file of slot I: a required file always, an optional one only when
// it has records.
template <size_t I>
bool writes(const VeloraFeed& feed) {
    return kFile<I>.presence == Presence::Required || !(feed.*kFile<I>.list).empty();
}
}  // namespace

namespace {
// Whether an entry of a feed's old directory stays when the feed is written over it: anything
// that no GTFS reader takes for part of a feed, which reads the files at the top whose names
// end in .txt, .geojson or .json (compared without case, as some readers do). Folders stay
// whatever their names.
bool kept_beside_feed(std::string_view name, bool directory) {
    if (directory) return true;
    auto ends_with = [&](std::string_view suffix) {
        if (name.size() < suffix.size()) return false;
        const std::string_view end = name.substr(name.size() - suffix.size());
        for (size_t i = 0; i < suffix.size(); ++i)
            if (velora_core::ascii_lower(end[i]) != suffix[i]) return false;
        return true;
    };
    return !(ends_with(".txt") || ends_with(".geojson") || ends_with(".json"));
}
}  // namespace

ParseResult<void> GtfsWriter::write_path(const VeloraFeed& feed, const std::string& dir) const {
    // The feed is written whole into a new directory beside the old one, which then takes the
    // old one's place with the files of the user's that are no part of a feed: the directory
    // reads back as this feed or as the old one, never as a mix.
    auto out = velora_io::AtomicDirectory::create(dir);
    if (!out) return std::unexpected(std::move(out.error()));
    const std::string& into = out->path();
    auto r = each_file([&]<size_t I>(std::integral_constant<size_t, I>) -> ParseResult<void> {
        if (!writes<I>(feed)) return {};
        const auto& list = feed.*kFile<I>.list;
        return write_csv_file(velora_io::join_path(into, kFile<I>.name), list,
                              lined_up(list, feed.extra_columns[I].get()));
    });
    if (!r) return r;
    for (const OtherFile& f : feed.other_files) {
        if (velora_core::interrupt_requested())
            return std::unexpected(ParseError::interrupted().writing(dir));
        if (auto w = velora_io::write_file(velora_io::join_path(into, f.name), *f.bytes); !w)
            return w;
    }
    if (velora_core::interrupt_requested())
        return std::unexpected(ParseError::interrupted().writing(dir));
    return out->commit(&kept_beside_feed);
}

ParseResult<std::string> GtfsWriter::write_bytes(const VeloraFeed& feed) const {
    velora_io::ZipWriter zip(level_);
    // Each file is cut into parts that the archive renders and compresses on all cores, and only
    // the parts in flight are ever held as text: never a whole file.
    auto r = each_file([&]<size_t I>(std::integral_constant<size_t, I>) -> ParseResult<void> {
        if (!writes<I>(feed)) return {};
        const auto& list = feed.*kFile<I>.list;
        const std::vector<size_t> cuts = part_cuts(list);
        const ExtraColumns* x = lined_up(list, feed.extra_columns[I].get());
        auto a = zip.add_parts(kFile<I>.name, cuts.size() - 1,
                               [&](size_t i, std::string& text) -> std::string_view {
                                   text.clear();
                                   to_csv(list, Slice{cuts[i], cuts[i + 1], i == 0}, text, x);
                                   return text;
                               });
        if (!a) return std::unexpected(ParseError::zip(a.error().display()));
        return {};
    });
    if (!r) return std::unexpected(std::move(r.error()));
    for (const OtherFile& f : feed.other_files)
        if (auto a = zip.add(f.name, *f.bytes); !a)
            return std::unexpected(ParseError::zip(a.error().display()));
    auto bytes = zip.finish();
    if (!bytes) return std::unexpected(ParseError::zip(bytes.error().display()));
    return std::move(*bytes);
}

ParseResult<void> GtfsWriter::write_zip(const VeloraFeed& feed, const std::string& path) const {
    if (auto r = velora_io::check_path(path); !r) return r;
    auto bytes = write_bytes(feed);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return velora_io::write_file(path, *bytes);
}

}  // namespace velora_gtfs
