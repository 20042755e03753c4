#include "schedule/reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/number_parse.hpp"
#include "io/csv.hpp"
#include "io/file.hpp"

namespace velora_schedule {

using velora_core::ParseError;
using velora_core::ParseResult;
using velora_io::CsvReader;

namespace {

// ---------------------------------------------------------------------------------------------
// Header recognition

// Header fragments accepted for each canonical field, in field order.
struct Synonyms {
    RowField field;
    std::initializer_list<std::string_view> fragments;
};
const Synonyms kSynonyms[] = {
    {RowField::RunNumber, {"run_number", "run", "run_no", "driver_id", "operator_id"}},
    {RowField::Block, {"block", "block_id", "vehicle_block", "blk"}},
    {RowField::StartPlace, {"start_place", "start_stop", "from_stop", "origin", "start_location"}},
    {RowField::EndPlace, {"end_place", "end_stop", "to_stop", "destination", "end_location"}},
    {RowField::StartTime, {"start_time", "departure_time", "depart_time", "start"}},
    {RowField::EndTime, {"end_time", "arrival_time", "arrive_time", "end"}},
    {RowField::TripId, {"trip_id", "trip", "gtfs_trip_id"}},
    {RowField::Depot, {"depot", "garage", "depot_id", "base"}},
    {RowField::VehicleClass, {"vehicle_class", "veh_class", "bus_type"}},
    {RowField::VehicleType, {"vehicle_type", "veh_type", "vehicle"}},
    {RowField::StartLat, {"start_lat", "from_lat", "origin_lat"}},
    {RowField::StartLon, {"start_lon", "from_lon", "origin_lon"}},
    {RowField::EndLat, {"end_lat", "to_lat", "dest_lat"}},
    {RowField::EndLon, {"end_lon", "to_lon", "dest_lon"}},
    {RowField::RouteShapeId, {"route_shape_id", "shape_id"}},
    {RowField::RowType, {"row_type", "type", "activity_type", "movement_type"}},
    {RowField::DutyId, {"duty_id", "duty", "crew_id"}},
    {RowField::ShiftId, {"shift_id", "shift"}},
    {RowField::RouteShortName, {"route_short_name", "route", "line"}},
    {RowField::Headsign, {"headsign", "destination", "direction"}},
};

// Lower case of a UTF-8 text as far as the vocabularies here can tell: ASCII letters, and the
// Kelvin sign, whose lower case is the ASCII "k". Every other character's lower case is outside
// ASCII (or the character itself) and so matches no fragment either way.
std::string lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            out.push_back(char(c - 'A' + 'a'));
        } else if (c == '\xE2' && s.substr(i, 3) == "\xE2\x84\xAA") {
            out.push_back('k');
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The form in which headers and fragments are compared for equality: lower case, trimmed, without
// "_", "-" and spaces, so that "Run No", "RUN_NO" and "run-no" all read as the fragment "run_no".
std::string normalized(std::string_view s) {
    std::string l = lower(velora_io::trim_unicode(s));
    std::string out;
    out.reserve(l.size());
    for (char c : l)
        if (c != '_' && c != '-' && c != ' ') out.push_back(c);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Texts of a read

// Hands out the texts of one read so that equal cell texts mostly share one allocation: schedules
// repeat their blocks, runs, depots, places and times on many rows. Each field is first compared
// with the same field of the previous row (rows of one block or run follow each other), then
// looked up in a fixed-size table indexed by hash that keeps the last text of each slot: a lossy
// cache, never a growing set, so texts that rarely repeat cost no memory beyond their rows. A field
// whose first lookups almost never hit (trip ids, unique per row) stops using the table, so that
// it does not evict the texts that do repeat.
class TextCache {
  public:
    // The table has about four slots per expected row, at least kMinSlots and at most kMaxSlots,
    // so that a small read sets up a small table.
    explicit TextCache(size_t rows)
        : slots_(std::bit_ceil(std::clamp(rows * 4, kMinSlots, kMaxSlots))),
          mask_(slots_.size() - 1) {}

    // `prev`: the same field of the previous row, or null.
    Text get(std::string_view s, size_t field, const OptText* prev) {
        if (prev && prev->has_value() && same((*prev)->view(), s)) return **prev;
        FieldState& f = fields_[field];
        if (f.bypass) return Text(s);
        uint64_t h = hash(s);
        Slot& slot = slots_[h & mask_];
        if (f.lookups < kProbe && ++f.lookups == kProbe) f.bypass = f.hits < kProbe / 8;
        if (slot.hash == h && same(slot.text.view(), s)) {
            ++f.hits;
            return slot.text;
        }
        slot.hash = h;
        slot.text = Text(s);
        return slot.text;
    }

  private:
    // Powers of two: the index is a mask.
    static constexpr size_t kMinSlots = 64;
    static constexpr size_t kMaxSlots = size_t(1) << 16;
    static constexpr uint32_t kProbe = 4096;

    static bool same(std::string_view a, std::string_view b) noexcept {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
    }
    // Eight bytes at a time, multiply and fold; short identifiers take one or two rounds.
    static uint64_t hash(std::string_view s) noexcept {
        uint64_t h = 0x9E3779B97F4A7C15ULL ^ s.size();
        size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
            h ^= h >> 32;
        }
        if (i < s.size()) {
            uint64_t w = 0;
            std::memcpy(&w, s.data() + i, s.size() - i);
            h = (h ^ w) * 0xC4CEB9FE1A85EC53ULL;
            h ^= h >> 29;
        }
        return h * 0x9E3779B97F4A7C15ULL;
    }

    struct Slot {
        uint64_t hash = 0;
        Text text;
    };
    struct FieldState {
        uint32_t lookups = 0;
        uint32_t hits = 0;
        bool bypass = false;
    };
    std::vector<Slot> slots_;
    size_t mask_;  // slots_.size() - 1
    FieldState fields_[kRowFieldCount];
};

// `s` without Unicode white space at either end. Most cells start and end with a visible ASCII
// character and need no trimming at all.
inline std::string_view trimmed(std::string_view s) noexcept {
    if (s.empty()) return s;
    auto a = static_cast<unsigned char>(s.front());
    auto z = static_cast<unsigned char>(s.back());
    if (a - 0x21u < 0x5Eu && z - 0x21u < 0x5Eu) return s;  // both in '!'..'~'
    return velora_io::trim_unicode(s);
}

// Fills `row` (a new, empty row) from a record. `fields(i)` gives the i-th field of the record;
// `make(text, f)` the Text of a trimmed, non-empty value of field f.
template <class Fields, class Make>
void fill_row(ScheduleRow& row, const Fields& fields, size_t count, const FieldColumns& cols,
              Make&& make) {
    for (size_t i = 0; i < kRowFieldCount; ++i) {
        int c = cols.column[i];
        if (c < 0 || size_t(c) >= count) continue;
        std::string_view v = trimmed(fields(size_t(c)));
        if (v.empty()) continue;
        auto f = static_cast<RowField>(i);
        if (OptText* t = row.text_field(f)) {
            *t = OptText(make(v, i));
        } else if (OptDouble* d = row.coordinate_field(f)) {
            if (auto x = parse_coordinate(v)) *d = *x;
        } else {
            row.row_type = parse_row_type(v);
        }
    }
}

// How many records to reserve room for: the line feeds of the text in memory, or for a file read
// in pieces an estimate from its first piece and its size, with a margin (reserved memory that is
// never written is never backed by pages).
size_t estimate_rows(std::string_view first, bool whole, uint64_t total_size) {
    auto lines = [](std::string_view s) {
        size_t n = 0;
        for (const char* p = s.data();
             (p = static_cast<const char*>(std::memchr(p, '\n', size_t(s.data() + s.size() - p))));
             ++p)
            ++n;
        return n + 1;
    };
    if (whole) return lines(first);
    double per_line = double(first.size()) / double(lines(first));
    return size_t(double(total_size) / per_line * 1.1) + 1024;
}

bool all_blank(const CsvReader& rd) {
    for (size_t i = 0; i < rd.size(); ++i)
        if (!trimmed(rd[i]).empty()) return false;
    return true;
}

// The read itself, over the text in memory (`file` null) or a file read in pieces.
ParseResult<Schedule> read_csv(std::string_view text, velora_io::FileChunks* file,
                               const ReadOptions& options) {
    velora_io::CsvOptions copt;
    copt.delimiter = options.delimiter.value_or(',');
    copt.has_header = options.has_headers;
    copt.trim = false;
    copt.flexible = false;
    CsvReader rd(file ? file->view() : text, copt, file ? file->eof() : true);

    Schedule schedule;
    const size_t expected_rows = file ? estimate_rows(file->view(), file->eof(), file->size_hint())
                                      : estimate_rows(text, true, text.size());
    schedule.rows.reserve(expected_rows);
    TextCache cache(expected_rows);
    FieldColumns cols{};
    bool resolved = false;
    for (;;) {
        auto st = rd.next();
        if (st == CsvReader::Status::NeedMore) {
            if (auto r = file->advance(rd.consumed()); !r) return std::unexpected(r.error());
            rd.feed(file->view(), file->eof(), file->offset());
            continue;
        }
        if (st == CsvReader::Status::Error) return std::unexpected(ParseError::csv(rd.error()));
        if (!resolved) {
            const std::vector<std::string>& headers = rd.header();
            ColumnMapping mapping = options.mapping ? *options.mapping
                                    : options.auto_detect && !headers.empty()
                                        ? ColumnMapping::auto_detect(headers)
                                        : ColumnMapping::default_mapping();
            cols = FieldColumns::resolve(mapping, headers);
            schedule.metadata.column_mapping = std::move(mapping);
            resolved = true;
        }
        if (st == CsvReader::Status::End) break;
        if (options.skip_empty_rows && all_blank(rd)) continue;
        // Built in place; the previous row is looked at only after the vector has grown.
        ScheduleRow& row = schedule.rows.emplace_back();
        const ScheduleRow* prev =
            schedule.rows.size() > 1 ? &schedule.rows[schedule.rows.size() - 2] : nullptr;
        fill_row(
            row, [&](size_t i) { return rd[i]; }, rd.size(), cols,
            [&](std::string_view v, size_t field) {
                return cache.get(v, field,
                                 prev ? prev->text_field(static_cast<RowField>(field)) : nullptr);
            });
    }
    // A generous reservation is given back when it is far off, so the schedule holds what it uses.
    if (schedule.rows.capacity() > schedule.rows.size() + schedule.rows.size() / 4 + 64)
        schedule.rows.shrink_to_fit();
    return schedule;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Values

RowType parse_row_type(std::string_view text) noexcept {
    struct Word {
        std::string_view text;
        RowType type;
    };
    static constexpr Word kWords[] = {
        {"revenue", RowType::Revenue},
        {"service", RowType::Revenue},
        {"trip", RowType::Revenue},
        {"pull_out", RowType::PullOut},
        {"pull-out", RowType::PullOut},
        {"pullout", RowType::PullOut},
        {"po", RowType::PullOut},
        {"pull_in", RowType::PullIn},
        {"pull-in", RowType::PullIn},
        {"pullin", RowType::PullIn},
        {"pi", RowType::PullIn},
        {"deadhead", RowType::Deadhead},
        {"dead", RowType::Deadhead},
        {"dh", RowType::Deadhead},
        {"non_revenue", RowType::Deadhead},
        {"break", RowType::Break},
        {"brk", RowType::Break},
        {"meal", RowType::Break},
        {"relief", RowType::Relief},
        {"swap", RowType::Relief},
        {"changeover", RowType::Relief},
        {"layover", RowType::Layover},
        {"wait", RowType::Layover},
        {"dwell", RowType::Layover},
    };
    std::string_view t = velora_io::trim_unicode(text);
    // The longest word has 11 letters; a Kelvin sign takes three bytes for one letter.
    if (t.empty() || t.size() > 40) return RowType::Revenue;
    std::string l = lower(t);
    for (const Word& w : kWords)
        if (w.text == l) return w.type;
    return RowType::Revenue;
}

std::optional<double> parse_coordinate(std::string_view s) noexcept {
    double v;
    if (velora_core::parse_decimal(s, v)) return v;
    // Otherwise only inf, infinity or nan in any case, after an optional sign.
    std::string_view body = s;
    bool neg = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        neg = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.size() > 8) return std::nullopt;  // longer than "infinity"
    std::string l = lower(body);
    if (l == "inf" || l == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
    if (l == "nan") return std::optional<double>(NAN);
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Column mapping

ColumnMapping ColumnMapping::auto_detect(const std::vector<std::string>& headers) {
    ColumnMapping m;
    // First every field takes the first header that equals one of its fragments once case,
    // white space at either end, "_", "-" and spaces are set aside. Only then are fields still
    // unmatched given a header that contains a fragment, among the headers no field took by
    // equality: otherwise "start_time" would claim a "start_place" column for containing "start".
    std::vector<std::string> norm;
    norm.reserve(headers.size());
    for (const std::string& h : headers) norm.push_back(normalized(h));
    std::vector<bool> taken(headers.size(), false);
    bool matched[kRowFieldCount] = {};
    for (const Synonyms& s : kSynonyms) {
        for (size_t i = 0; i < headers.size() && !matched[size_t(s.field)]; ++i) {
            for (std::string_view frag : s.fragments) {
                if (norm[i] == normalized(frag)) {
                    m.add(std::string(field_name(s.field)), headers[i]);
                    matched[size_t(s.field)] = true;
                    taken[i] = true;
                    break;
                }
            }
        }
    }
    std::vector<std::string> low;
    low.reserve(headers.size());
    for (const std::string& h : headers) low.push_back(lower(h));
    for (const Synonyms& s : kSynonyms) {
        if (matched[size_t(s.field)]) continue;
        for (size_t i = 0; i < headers.size() && !matched[size_t(s.field)]; ++i) {
            if (taken[i]) continue;
            for (std::string_view frag : s.fragments) {
                if (low[i].find(frag) != std::string::npos) {
                    m.add(std::string(field_name(s.field)), headers[i]);
                    matched[size_t(s.field)] = true;
                    break;
                }
            }
        }
    }
    // Entries in field order, whichever pass found them.
    ColumnMapping ordered;
    for (size_t f = 0; f < kRowFieldCount; ++f)
        if (const std::string* h = m.get(field_name(RowField(f))))
            ordered.add(std::string(field_name(RowField(f))), *h);
    return ordered;
}

FieldColumns FieldColumns::resolve(const ColumnMapping& mapping,
                                   const std::vector<std::string>& headers) {
    std::unordered_map<std::string_view, int> index;
    // Inserted in column order, so the last of repeated headers wins.
    for (size_t i = 0; i < headers.size(); ++i) index[headers[i]] = int(i);
    FieldColumns cols;
    for (size_t f = 0; f < kRowFieldCount; ++f) {
        cols.column[f] = -1;
        if (const std::string* h = mapping.get(field_name(RowField(f)))) {
            auto it = index.find(*h);
            if (it != index.end()) cols.column[f] = it->second;
        }
    }
    return cols;
}

// ---------------------------------------------------------------------------------------------
// Reader

ScheduleRow ScheduleReader::parse_row(std::span<const std::string_view> record,
                                      const FieldColumns& columns) {
    ScheduleRow row;
    fill_row(
        row, [&](size_t i) { return record[i]; }, record.size(), columns,
        [](std::string_view v, size_t) { return Text(v); });
    return row;
}

ParseResult<Schedule> ScheduleReader::read_path(const std::string& path,
                                                const ReadOptions& options) const {
    if (auto r = velora_io::check_path(path); !r) return std::unexpected(std::move(r.error()));
    auto file = velora_io::FileChunks::open(path);
    if (!file) return std::unexpected(std::move(file.error()));
    return reading(path, read_csv({}, &*file, options));
}

ParseResult<Schedule> ScheduleReader::read_bytes(std::span<const char> bytes,
                                                 const ReadOptions& options) const {
    return read_csv(std::string_view(bytes.data(), bytes.size()), nullptr, options);
}

ParseResult<Schedule> ScheduleReader::read_str(std::string_view text,
                                               const ReadOptions& options) const {
    return read_csv(text, nullptr, options);
}

}  // namespace velora_schedule
