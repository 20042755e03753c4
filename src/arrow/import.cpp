/*
 * Converts one Arrow C stream into the CSV text of one GTFS file. gtfs_csv_of_stream reads the
 * stream's struct schema and matches its children by name against the columns of that file's
 * table, as columns_of lists and kinds them. Each match is checked with accepts, and
 * kRequired[slot] must be covered. It writes the header, then pulls batches until the stream
 * signals its end, writing each row field by field through one ColumnReader per matched column.
 * SchemaHolder and ArrayHolder release what the stream hands over on every return path, and each
 * error comes back as text prefixed with the table's name.
 */
#include "arrow/import.hpp"

#include <charconv>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "arrow/tables.hpp"
#include "core/date.hpp"
#include "feed/service_days.hpp"

namespace velora_arrow {

namespace {

// What a GTFS column holds, as its table types it.
enum class Kind : uint8_t { Text, Integer, Number, Date, Time };

// The columns each GTFS file cannot do without (its parser refuses the file without them).
constexpr std::string_view kRequired[][10] = {
    {"agency_name", "agency_url", "agency_timezone"},
    {"stop_id"},
    {"route_id", "route_type"},
    {"route_id", "service_id", "trip_id"},
    {"trip_id", "stop_id", "stop_sequence"},
    {"service_id", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday",
     "start_date", "end_date"},
    {"service_id", "date", "exception_type"},
    {"shape_id", "shape_pt_lat", "shape_pt_lon", "shape_pt_sequence"},
};
// Rows are indexed by slot, so there must be exactly one per GTFS file; entries past a row's names
// are value-initialized empty views, which end the scan in gtfs_csv_of_stream.
static_assert(std::size(kRequired) == velora_gtfs::kFileCount);

struct ColumnSpec {
    std::string name;
    Kind kind;
};

// The columns of a file, named and kinded as its table has them.
std::vector<ColumnSpec> columns_of(size_t slot) {
    std::vector<ColumnSpec> out;
    velora_gtfs::each_slot([&]<size_t I>(std::integral_constant<size_t, I>) {
        if (I != slot) return;
        using Model = typename velora_gtfs::FileAt<I>::Model;
        // An empty span still yields every column with its name and format, which is all that is
        // read here.
        const Table t = table_of(std::span<const Model>());
        for (const Column& c : t.columns) {
            Kind k;
            // Kind comes from the Arrow format: dictionary or utf8 is Text, date32 is Date,
            // float64 or float32 is Number, any other column whose name ends in "_time" is Time
            // (integer seconds), and the rest Integer. For example, "arrival_time" stored as "i"
            // becomes Time.
            if (c.dictionary || c.format == "u" || c.format == "U")
                k = Kind::Text;
            else if (c.format == "tdD")
                k = Kind::Date;
            else if (c.format == "g" || c.format == "f")
                k = Kind::Number;
            else if (c.name.ends_with("_time"))
                k = Kind::Time;
            else
                k = Kind::Integer;
            out.push_back({c.name, k});
        }
    });
    return out;
}

// The one-letter Arrow integer formats: signed lowercase and unsigned uppercase, from 8 to 64
// bits.
bool is_integer(std::string_view f) {
    return f.size() == 1 && std::string_view("cCsSiIlL").find(f[0]) != std::string_view::npos;
}
bool is_string(std::string_view f) {
    // Plain utf8, large utf8 (64-bit offsets) and utf8 view.
    return f == "u" || f == "U" || f == "vu";
}

// One column of one batch, read row by row as CSV field text.
class ColumnReader {
  public:
    // Only references are kept, so schema and array must outlive the reader; in gtfs_csv_of_stream
    // they live in the SchemaHolder and in the batch's ArrayHolder for one loop pass.
    ColumnReader(const ArrowSchema& schema, const ArrowArray& array, Kind kind)
        : schema_(schema), array_(array), kind_(kind) {}

    // Appends row i's field (empty for a null), quoted where CSV needs it.
    bool append(std::string& out, int64_t i, std::string& error) const {
        // Writing nothing leaves the field empty between its commas.
        if (null(array_, i)) return true;
        const std::string_view f = schema_.format;
        if (schema_.dictionary) {
            // The row's integer is an index into the dictionary array, and that entry's text is
            // appended; a null entry there is also left empty.
            const int64_t k = integer(f, array_, i);
            return append_text(out, *schema_.dictionary, *array_.dictionary, k);
        }
        if (is_string(f)) return append_text(out, schema_, array_, i);
        if (f == "tdD" || f == "tdm") {
            // date32 counts days since the Unix epoch, while date64 counts milliseconds, so
            // dividing by 86 400 000 gives days: 172 800 000 ms becomes day 2.
            int64_t v = reinterpret_cast<const int32_t*>(array_.buffers[1])[array_.offset + i];
            if (f == "tdm")
                v = reinterpret_cast<const int64_t*>(array_.buffers[1])[array_.offset + i] /
                    86'400'000;
            velora_core::append_date_compact(out, velora_feed::date_of(velora_feed::Day(v)));
            return true;
        }
        if (f == "g" || f == "f") {
            // to_chars with no format writes the shortest text that reads back to the same value;
            // 32 bytes hold any float or double written this way.
            char buf[32];
            auto r =
                f == "g"
                    ? std::to_chars(
                          buf, buf + sizeof buf,
                          reinterpret_cast<const double*>(array_.buffers[1])[array_.offset + i])
                    : std::to_chars(
                          buf, buf + sizeof buf,
                          reinterpret_cast<const float*>(array_.buffers[1])[array_.offset + i]);
            out.append(buf, r.ptr);
            return true;
        }
        if (f == "b") {
            const auto* bits = static_cast<const uint8_t*>(array_.buffers[1]);
            const int64_t j = array_.offset + i;
            // Bit j of a boolean buffer is bit j & 7 of byte j >> 3, least significant first, and
            // it is written as 1 or 0.
            out.push_back(bits[j >> 3] >> (j & 7) & 1 ? '1' : '0');
            return true;
        }
        // Every format not handled above is an integer type, widened to int64 by integer.
        const int64_t v = integer(f, array_, i);
        if (kind_ == Kind::Time) {
            if (v < 0) {
                error = "a negative time of day (" + std::to_string(v) + " seconds)";
                return false;
            }
            // HH:MM:SS, hours padded to two digits and written in full above 99.
            const int64_t h = v / 3600, m = v / 60 % 60, s = v % 60;
            if (h < 10) out.push_back('0');
            out += std::to_string(h);
            out.push_back(':');
            out.push_back(char('0' + m / 10));
            out.push_back(char('0' + m % 10));
            out.push_back(':');
            out.push_back(char('0' + s / 10));
            out.push_back(char('0' + s % 10));
            return true;
        }
        char buf[24];
        // 24 bytes hold any int64 in decimal, sign included.
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
        return true;
    }

  private:
    static bool null(const ArrowArray& a, int64_t i) {
        // When no nulls are declared or there is no validity buffer, every row counts as valid;
        // otherwise a cleared bit marks a null.
        if (a.null_count == 0 || a.n_buffers == 0 || !a.buffers[0]) return false;
        const int64_t j = a.offset + i;
        return !(static_cast<const uint8_t*>(a.buffers[0])[j >> 3] >> (j & 7) & 1);
    }
    static int64_t integer(std::string_view f, const ArrowArray& a, int64_t i) {
        const void* p = a.buffers[1];
        const int64_t j = a.offset + i;
        // One case per format that is_integer accepts; 'L' falls to default and is read as uint64,
        // then converted to int64.
        switch (f[0]) {
            case 'c':
                return static_cast<const int8_t*>(p)[j];
            case 'C':
                return static_cast<const uint8_t*>(p)[j];
            case 's':
                return static_cast<const int16_t*>(p)[j];
            case 'S':
                return static_cast<const uint16_t*>(p)[j];
            case 'i':
                return static_cast<const int32_t*>(p)[j];
            case 'I':
                return static_cast<const uint32_t*>(p)[j];
            case 'l':
                return static_cast<const int64_t*>(p)[j];
            default:
                return int64_t(static_cast<const uint64_t*>(p)[j]);
        }
    }
    // The text of row i of a string array (u, U or vu), quoted where CSV needs it.
    static bool append_text(std::string& out, const ArrowSchema& s, const ArrowArray& a,
                            int64_t i) {
        if (null(a, i)) return true;
        const std::string_view f = s.format;
        const int64_t j = a.offset + i;
        std::string_view text;
        if (f == "u") {
            const auto* o = static_cast<const int32_t*>(a.buffers[1]);
            // Offsets j and j + 1 bound row j's bytes in the data buffer: offsets 0, 3, 7 give row
            // 1 the bytes 3 to 7.
            text = {static_cast<const char*>(a.buffers[2]) + o[j], size_t(o[j + 1] - o[j])};
        } else if (f == "U") {
            const auto* o = static_cast<const int64_t*>(a.buffers[1]);
            text = {static_cast<const char*>(a.buffers[2]) + o[j], size_t(o[j + 1] - o[j])};
        } else {
            // A view: its length, then the text itself when at most 12 bytes, else a 4-byte
            // prefix, the number of the data buffer (from buffers[2] on) and the offset there.
            const char* v = static_cast<const char*>(a.buffers[1]) + 16 * j;
            int32_t length, buffer, offset;
            std::memcpy(&length, v, 4);
            // A short view holds its text inline right after the length: length 5 reads bytes 4 to
            // 8 of the 16-byte view.
            if (length <= 12) {
                text = {v + 4, size_t(length)};
            } else {
                std::memcpy(&buffer, v + 8, 4);
                std::memcpy(&offset, v + 12, 4);
                text = {static_cast<const char*>(a.buffers[2 + buffer]) + offset, size_t(length)};
            }
        }
        // A field holding a comma, quote, CR or LF is quoted and its quotes are doubled, so a"b is
        // written as "a""b"; any other field is written as it stands.
        if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
            out.append(text);
            return true;
        }
        out.push_back('"');
        for (char c : text) {
            if (c == '"') out.push_back('"');
            out.push_back(c);
        }
        out.push_back('"');
        return true;
    }

    const ArrowSchema& schema_;
    const ArrowArray& array_;
    Kind kind_;
};

// Whether a column of `schema`'s type may give a column of `kind`.
bool accepts(Kind kind, const ArrowSchema& schema) {
    const std::string_view f = schema.format;
    // Dates and times also accept text, which is passed through for the GTFS parser to read;
    // integer columns also take booleans, written as 0 or 1.
    if (schema.dictionary)
        return kind == Kind::Text && is_integer(f) && is_string(schema.dictionary->format);
    switch (kind) {
        case Kind::Text:
            return is_string(f);
        case Kind::Integer:
            return is_integer(f) || f == "b";
        case Kind::Number:
            return is_integer(f) || f == "g" || f == "f";
        case Kind::Date:
            return f == "tdD" || f == "tdm" || is_string(f);
        case Kind::Time:
            return is_integer(f) || is_string(f);
    }
    return false;
}

// The wording used in the type-mismatch message, one entry per Kind.
const char* expected(Kind kind) {
    switch (kind) {
        case Kind::Text:
            return "strings (or dictionary-encoded strings)";
        case Kind::Integer:
            return "integers";
        case Kind::Number:
            return "numbers";
        case Kind::Date:
            return "dates (date32, or YYYYMMDD text)";
        case Kind::Time:
            return "times of day (integer seconds, or HH:MM:SS text)";
    }
    return "";
}

// Holds what get_schema fills. It starts zeroed, so a null release means there is nothing to
// release, and otherwise the producer's release runs once on every return path.
struct SchemaHolder {
    ArrowSchema s{};
    ~SchemaHolder() {
        if (s.release) s.release(&s);
    }
};
// Holds one batch from get_next. At the end of the stream release stays null and the destructor
// does nothing.
struct ArrayHolder {
    ArrowArray a{};
    ~ArrayHolder() {
        if (a.release) a.release(&a);
    }
};

}  // namespace

std::expected<std::string, std::string> gtfs_csv_of_stream(size_t slot, ArrowArrayStream& stream) {
    const std::string table = std::string(gtfs_table_name(slot));
    auto fail = [&](const std::string& why) {
        return std::unexpected("table '" + table + "': " + why);
    };
    auto stream_error = [&](int code) {
        // get_last_error may be absent or may return null; then the text for the returned error
        // code is used.
        const char* e = stream.get_last_error ? stream.get_last_error(&stream) : nullptr;
        return fail("the stream failed: " + std::string(e ? e : std::strerror(code)));
    };
    SchemaHolder schema;
    if (int rc = stream.get_schema(&stream, &schema.s)) return stream_error(rc);
    // "+s" is Arrow's struct format, whose children are the columns.
    if (std::string_view(schema.s.format) != "+s")
        return fail("the stream's rows are not records (format '" + std::string(schema.s.format) +
                    "')");
    // The file's columns the stream has: their place in the stream, in the table's order.
    const std::vector<ColumnSpec> spec = columns_of(slot);
    // The order follows spec, the table's column order, not the stream's. For each spec entry the
    // first child of that name wins because of the break, and children with names the table lacks
    // never enter.
    std::vector<std::pair<size_t, int64_t>> used;  // (spec index, child index)
    for (size_t k = 0; k < spec.size(); ++k)
        for (int64_t c = 0; c < schema.s.n_children; ++c) {
            const ArrowSchema& child = *schema.s.children[c];
            if (!child.name || spec[k].name != child.name) continue;
            if (!accepts(spec[k].kind, child))
                return fail("column '" + spec[k].name + "' must hold " + expected(spec[k].kind) +
                            ", not Arrow type '" + child.format + "'");
            used.emplace_back(k, c);
            break;
        }
    // Required names are checked against the matched columns, so a column present but unknown to
    // the model does not satisfy them.
    for (std::string_view need : kRequired[slot]) {
        if (need.empty()) break;
        bool found = false;
        for (auto [k, c] : used) found |= spec[k].name == need;
        if (!found) return fail("missing required column '" + std::string(need) + "'");
    }
    std::string out;
    for (size_t n = 0; n < used.size(); ++n) {
        // The header lists the matched columns, comma-separated, in the same order the row fields
        // use.
        if (n) out.push_back(',');
        out += spec[used[n].first].name;
    }
    out.push_back('\n');
    std::string error;
    for (;;) {
        ArrayHolder batch;
        if (int rc = stream.get_next(&stream, &batch.a)) return stream_error(rc);
        // A successful call that leaves release null marks the end of the stream in the C stream
        // interface.
        if (!batch.a.release) break;  // the end of the stream
        std::vector<ColumnReader> readers;
        readers.reserve(used.size());
        for (auto [k, c] : used)
            readers.emplace_back(*schema.s.children[c], *batch.a.children[c], spec[k].kind);
        for (int64_t i = 0; i < batch.a.length; ++i) {
            for (size_t n = 0; n < readers.size(); ++n) {
                if (n) out.push_back(',');
                // The first field that fails ends the whole conversion, with the column's name put
                // before the reader's message.
                if (!readers[n].append(out, batch.a.offset + i, error))
                    return fail("column '" + spec[used[n].first].name + "': " + error);
            }
            out.push_back('\n');
        }
    }
    return out;
}

}  // namespace velora_arrow
