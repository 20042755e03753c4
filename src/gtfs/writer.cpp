#include "gtfs/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/ascii.hpp"
#include "core/date.hpp"
#include "core/number_format.hpp"
#include "core/ordered_parallel.hpp"
#include "gtfs/files.hpp"
#include "io/csv.hpp"
#include "io/file.hpp"
#include "io/zip.hpp"

namespace velora_gtfs {

using namespace velora_core;
using velora_io::CsvWriter;

namespace {

void opt(CsvWriter& w, const OptText& t) {
    w.field(t.view_or_empty());
}

template <class U>
void uint(CsvWriter& w, U v) {
    std::string& out = w.begin_raw();
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

template <class U>
void opt_uint(CsvWriter& w, const std::optional<U>& v) {
    if (v)
        uint(w, *v);
    else
        w.raw_field({});
}

void flt(CsvWriter& w, double v) {
    append_float(w.begin_raw(), v);
}

void opt_flt(CsvWriter& w, std::optional<double> v) {
    if (v)
        flt(w, *v);
    else
        w.raw_field({});
}

template <class E>
void opt_enum(CsvWriter& w, const std::optional<E>& v) {
    if (v)
        uint(w, unsigned(number(*v)));
    else
        w.raw_field({});
}

void date(CsvWriter& w, Date d) {
    append_date_compact(w.begin_raw(), d);
}

void flag(CsvWriter& w, bool b) {
    w.raw_field(b ? "1" : "0");
}

// The part of a file to render: the records of elements [begin, end), after the header row if
// `header`. A file is cut into such parts to be rendered and compressed on several threads.
struct Slice {
    size_t begin, end;
    bool header;
};

// How many records an element writes: a shape one per point, anything else one.
template <class T>
size_t records(const std::vector<T>&, Slice r) {
    return r.end - r.begin;
}
size_t records(const std::vector<Shape>& v, Slice r) {
    size_t points = 0;
    for (size_t i = r.begin; i < r.end; ++i) points += v[i].points.size();
    return points;
}

// Appends a slice of one file's text to `out`: the header row if asked, then `write(w, element)`
// for each element of the slice, which writes its record (a shape: one per point) with the
// record's end.
template <class T, class Write>
void render(std::string& out, Slice part, std::initializer_list<std::string_view> columns,
            const std::vector<T>& v, Write&& write) {
    CsvWriter w(out);
    if (part.header) {
        for (auto n : columns) w.raw_field(n);
        w.end_record();
    }
    w.expect(records(v, part));
    for (size_t i = part.begin; i < part.end; ++i) write(w, v[i]);
}

// The text of each file, by its list of records: the header row of the columns written, then one
// record per element (a shape: one per point, in stored order); a slice of it appended to `out`.
void to_csv(const std::vector<Agency>& v, Slice part, std::string& out) {
    render(out, part,
           {"agency_id", "agency_name", "agency_url", "agency_timezone", "agency_lang",
            "agency_phone", "agency_fare_url", "agency_email"},
           v, [](CsvWriter& w, const Agency& a) {
               opt(w, a.id);
               w.field(a.name);
               w.field(a.url);
               w.field(a.timezone);
               opt(w, a.lang);
               opt(w, a.phone);
               opt(w, a.fare_url);
               opt(w, a.email);
               w.end_record();
           });
}

void to_csv(const std::vector<Stop>& v, Slice part, std::string& out) {
    render(out, part,
           {"stop_id", "stop_code", "stop_name", "stop_desc", "stop_lat", "stop_lon", "zone_id",
            "stop_url", "location_type", "parent_station", "stop_timezone", "wheelchair_boarding",
            "platform_code"},
           v, [](CsvWriter& w, const Stop& s) {
               w.field(s.id);
               opt(w, s.code);
               w.field(s.name);
               opt(w, s.desc);
               flt(w, s.latitude);
               flt(w, s.longitude);
               opt(w, s.zone_id);
               opt(w, s.url);
               uint(w, unsigned(number(s.location_type)));
               opt(w, s.parent_station);
               opt(w, s.timezone);
               opt_enum(w, s.wheelchair_boarding);
               opt(w, s.platform_code);
               w.end_record();
           });
}

void to_csv(const std::vector<Route>& v, Slice part, std::string& out) {
    render(out, part,
           {"route_id", "agency_id", "route_short_name", "route_long_name", "route_desc",
            "route_type", "route_url", "route_color", "route_text_color", "route_sort_order"},
           v, [](CsvWriter& w, const Route& r) {
               w.field(r.id);
               opt(w, r.agency_id);
               opt(w, r.short_name);
               opt(w, r.long_name);
               opt(w, r.desc);
               uint(w, unsigned(number(r.route_type)));
               opt(w, r.url);
               opt(w, r.color);
               opt(w, r.text_color);
               opt_uint(w, r.sort_order);
               w.end_record();
           });
}

void to_csv(const std::vector<Trip>& v, Slice part, std::string& out) {
    render(out, part,
           {"route_id", "service_id", "trip_id", "trip_headsign", "trip_short_name", "direction_id",
            "block_id", "shape_id", "wheelchair_accessible", "bikes_allowed"},
           v, [](CsvWriter& w, const Trip& t) {
               w.field(t.route_id);
               w.field(t.service_id);
               w.field(t.id);
               opt(w, t.headsign);
               opt(w, t.short_name);
               opt_enum(w, t.direction_id);
               opt(w, t.block_id);
               opt(w, t.shape_id);
               opt_enum(w, t.wheelchair_accessible);
               opt_enum(w, t.bikes_allowed);
               w.end_record();
           });
}

// Stop times are most of a feed's text, so their records are written through a raw pointer into
// room reserved for the whole record at its widest, instead of field by field through the
// writer: the same bytes as CsvWriter would write.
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
        std::memcpy(p, s.data(), s.size());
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
}  // namespace raw

void to_csv(const std::vector<StopTime>& v, Slice part, std::string& out) {
    if (part.header) {
        CsvWriter w(out);
        for (auto n :
             {"trip_id", "arrival_time", "departure_time", "stop_id", "stop_sequence",
              "stop_headsign", "pickup_type", "drop_off_type", "shape_dist_traveled", "timepoint"})
            w.raw_field(n);
        w.end_record();
    }
    for (size_t i = part.begin; i < part.end; ++i) {
        const StopTime& s = v[i];
        const size_t room = raw::widest(s.trip_id) + raw::widest(s.stop_id) +
                            raw::widest(s.stop_headsign.view_or_empty()) + 6 * raw::kNumber;
        const size_t at = out.size();
        out.resize_and_overwrite(at + room, [&](char* base, size_t) {
            char* p = base + at;
            p = raw::text(p, s.trip_id);
            *p++ = ',';
            p = raw::time(p, s.arrival_time);
            *p++ = ',';
            p = raw::time(p, s.departure_time);
            *p++ = ',';
            p = raw::text(p, s.stop_id);
            *p++ = ',';
            p = raw::uint(p, s.stop_sequence);
            *p++ = ',';
            p = raw::text(p, s.stop_headsign.view_or_empty());
            *p++ = ',';
            p = raw::uint(p, unsigned(number(s.pickup_type)));
            *p++ = ',';
            p = raw::uint(p, unsigned(number(s.drop_off_type)));
            *p++ = ',';
            if (auto d = s.shape_dist_traveled.to_std()) p = raw::number(p, *d);
            *p++ = ',';
            // timepoint 1 claims exact times, which a stop time without any time does not have
            // (GTFS refuses the pair); the empty field reads back as the same true.
            if (!(s.timepoint && !s.arrival_time && !s.departure_time))
                *p++ = s.timepoint ? '1' : '0';
            *p++ = '\n';
            return static_cast<size_t>(p - base);
        });
    }
}

void to_csv(const std::vector<Calendar>& v, Slice part, std::string& out) {
    render(out, part,
           {"service_id", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday",
            "sunday", "start_date", "end_date"},
           v, [](CsvWriter& w, const Calendar& c) {
               w.field(c.service_id);
               for (bool b :
                    {c.monday, c.tuesday, c.wednesday, c.thursday, c.friday, c.saturday, c.sunday})
                   flag(w, b);
               date(w, c.start_date);
               date(w, c.end_date);
               w.end_record();
           });
}

void to_csv(const std::vector<CalendarDate>& v, Slice part, std::string& out) {
    render(out, part, {"service_id", "date", "exception_type"}, v,
           [](CsvWriter& w, const CalendarDate& d) {
               w.field(d.service_id);
               date(w, d.date);
               uint(w, unsigned(number(d.exception_type)));
               w.end_record();
           });
}

void to_csv(const std::vector<Shape>& v, Slice part, std::string& out) {
    render(out, part,
           {"shape_id", "shape_pt_lat", "shape_pt_lon", "shape_pt_sequence", "shape_dist_traveled"},
           v, [](CsvWriter& w, const Shape& s) {
               for (const ShapePoint& p : s.points) {
                   w.field(s.id);
                   flt(w, p.latitude);
                   flt(w, p.longitude);
                   uint(w, p.sequence);
                   opt_flt(w, p.dist_traveled);
                   w.end_record();
               }
           });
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
ParseResult<void> write_csv_file(const std::string& path, const std::vector<T>& list) {
    auto file = velora_io::AtomicFile::create(path);
    if (!file) return std::unexpected(std::move(file.error()).writing(path));
    const std::vector<size_t> cuts = part_cuts(list);
    const size_t count = cuts.size() - 1;
    ParseResult<void> written;
    const bool ok = ordered_parallel<std::string>(
        count, worker_threads(count),
        [&](size_t i, unsigned) -> std::optional<std::string> {
            std::string text;
            to_csv(list, Slice{cuts[i], cuts[i + 1], i == 0}, text);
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
        return write_csv_file(velora_io::join_path(into, kFile<I>.name), feed.*kFile<I>.list);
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
        auto a = zip.add_parts(kFile<I>.name, cuts.size() - 1,
                               [&](size_t i, std::string& text) -> std::string_view {
                                   text.clear();
                                   to_csv(list, Slice{cuts[i], cuts[i + 1], i == 0}, text);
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
