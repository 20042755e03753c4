#include "documents/csv_document.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>

#include "core/ascii.hpp"
#include "core/number_parse.hpp"
#include "io/csv.hpp"
#include "io/file.hpp"

namespace velora_docs {

using velora_core::ParseError;
using velora_core::ParseResult;
using velora_io::JsonArena;

namespace {

bool is_digit(char c) noexcept {
    return static_cast<unsigned char>(c - '0') < 10;
}

// An optional sign and one or more ASCII digits whose value fits a signed 64-bit integer.
bool parse_i64(std::string_view t, int64_t& out) noexcept {
    size_t i = 0;
    bool neg = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        neg = t[0] == '-';
        i = 1;
    }
    if (i == t.size()) return false;
    uint64_t v = 0;
    for (; i < t.size(); ++i) {
        if (!is_digit(t[i])) return false;
        if (__builtin_mul_overflow(v, 10, &v) ||
            __builtin_add_overflow(v, uint64_t(t[i] - '0'), &v))
            return false;
    }
    if (v > (neg ? uint64_t(1) << 63 : uint64_t(INT64_MAX))) return false;
    out = neg ? int64_t(0 - v) : int64_t(v);  // two's complement: -2^63 included
    return true;
}

// A 64-bit float: optional sign, then digits with an optional "." and fraction (at least one
// digit overall) and an optional exponent, or inf, infinity or nan in any case. Values too large
// for the format are infinite.
bool parse_f64(std::string_view t, double& out) noexcept {
    size_t i = 0;
    bool neg = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        neg = t[0] == '-';
        i = 1;
    }
    std::string_view rest = t.substr(i);
    if (velora_core::equals_nocase(rest, "inf") || velora_core::equals_nocase(rest, "infinity")) {
        out = neg ? -INFINITY : INFINITY;
        return true;
    }
    if (velora_core::equals_nocase(rest, "nan")) {
        out = NAN;
        return true;
    }
    return velora_core::parse_decimal(t, out);
}

// Texts of one column met recently, so that a repeated text (an identifier on consecutive rows,
// a status word) is stored once and its repetitions share one address. Direct-mapped by a hash
// of the bytes; a miss simply stores the text anew.
class TextCache {
  public:
    std::string_view store(std::string_view t, JsonArena& arena) {
        if (t.size() > kMaxText) return arena.copy(t);
        uint64_t h = 1469598103934665603ull;  // FNV-1a
        for (char c : t) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        std::string_view& slot = slots_[size_t(h ^ (h >> 29)) & (kSlots - 1)];
        if (slot.size() == t.size() && std::memcmp(slot.data(), t.data(), t.size()) == 0)
            return slot;
        slot = arena.copy(t);
        return slot;
    }

  private:
    static constexpr size_t kMaxText = 48;
    static constexpr size_t kSlots = 256;
    std::string_view slots_[kSlots] = {};
};

// The JSON value of one trimmed field of a column of type `type`.
JsonValue cell_value(std::string_view t, ColumnType type, JsonArena& arena, TextCache& texts) {
    if (t.empty()) return JsonValue();
    switch (type) {
        case ColumnType::Integer: {
            int64_t v;
            if (parse_i64(t, v)) return JsonValue::integer(v);
            break;
        }
        case ColumnType::Float: {
            double v;
            if (parse_f64(t, v)) return JsonValue::floating(v);  // nan and the infinities too
            break;
        }
        case ColumnType::Boolean:
            if (t == "true") return JsonValue::boolean(true);
            if (t == "false") return JsonValue::boolean(false);
            break;
        case ColumnType::String:
            break;
    }
    std::string_view stored = texts.store(t, arena);
    return JsonValue::string(stored, velora_io::json_plain(stored));
}

// The members every row has, in key order: which column supplies each one and the key value,
// built once and shared by all rows. Of columns with equal names the last one is kept.
class RowPlan {
  public:
    RowPlan(const std::vector<ColumnDefinition>& columns, JsonArena& arena) {
        std::vector<uint32_t> order(columns.size());
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return columns[a].name < columns[b].name; });
        for (size_t i = 0; i < order.size(); ++i) {
            uint32_t c = order[i];
            if (i + 1 < order.size() && columns[order[i + 1]].name == columns[c].name) continue;
            column_.push_back(c);
            type_.push_back(columns[c].column_type);
            keys_.push_back(JsonValue::string(arena, columns[c].name));
        }
        texts_.resize(column_.size());
    }

    // `field(c)` gives the text of column c for c < `fields`.
    template <class Field>
    JsonValue build(size_t fields, Field&& field, JsonArena& arena) {
        size_t n = column_.size();
        if (n == 0) return JsonValue::object(nullptr, 0);
        if (!keys_block_) {
            auto* k =
                static_cast<JsonValue*>(arena.allocate(n * sizeof(JsonValue), alignof(JsonValue)));
            std::copy(keys_.begin(), keys_.end(), k);
            keys_block_ = k;
        }
        // One block per row: the shared key array, then the values in key order.
        auto* block = static_cast<JsonValue*>(
            arena.allocate((n + 1) * sizeof(JsonValue), alignof(JsonValue)));
        new (&block[0]) JsonValue(JsonValue::array(keys_block_, n));
        for (size_t k = 0; k < n; ++k) {
            uint32_t c = column_[k];
            new (&block[k + 1]) JsonValue(
                c < fields ? cell_value(field(c), type_[k], arena, texts_[k]) : JsonValue());
        }
        return JsonValue::object(block, n);
    }

  private:
    std::vector<uint32_t> column_;
    std::vector<ColumnType> type_;
    std::vector<JsonValue> keys_;
    const JsonValue* keys_block_ = nullptr;  // keys_ copied into the document's arena
    std::vector<TextCache> texts_;
};

constexpr velora_io::CsvOptions kReadSettings{
    .delimiter = ',', .has_header = true, .trim = true, .flexible = false};

}  // namespace

// ---- Column types ------------------------------------------------------------------------------

ColumnType ColumnType::infer(std::string_view t) noexcept {
    if (t.empty()) return String;
    if (velora_core::equals_nocase(t, "true") || velora_core::equals_nocase(t, "false"))
        return Boolean;
    int64_t i;
    if (parse_i64(t, i)) return Integer;
    double d;
    if (parse_f64(t, d)) return Float;
    return String;
}

ColumnType ColumnType::merge(ColumnType next) const noexcept {
    if (kind_ == next.kind_) return *this;
    if ((kind_ == Integer && next.kind_ == Float) || (kind_ == Float && next.kind_ == Integer))
        return Float;
    return String;
}

// ---- Reading -----------------------------------------------------------------------------------

JsonValue CsvReader::record_to_json(const std::vector<std::string_view>& record,
                                    const std::vector<ColumnDefinition>& columns,
                                    JsonArena& arena) {
    RowPlan plan(columns, arena);
    return plan.build(
        record.size(), [&](size_t c) { return record[c]; }, arena);
}

ParseResult<CsvDocument> CsvReader::read_bytes(std::string_view data) {
    velora_io::CsvReader reader(data, kReadSettings);
    return read_records(reader, [] { return ParseResult<void>(); });
}

ParseResult<CsvDocument> CsvReader::read_records(velora_io::CsvReader& reader,
                                                 const std::function<ParseResult<void>()>& refill) {
    using Status = velora_io::CsvReader::Status;
    CsvDocument doc;
    auto& columns = doc.schema_.columns;
    size_t width = 0;
    bool have_header = false;

    // The first records are kept aside until they have decided the column types; every record
    // has `width` fields, so they are stored one after another.
    std::vector<std::string> sample;
    size_t sampled = 0;
    std::optional<RowPlan> plan;
    auto settle = [&] {
        for (size_t c = 0; c < width; ++c) {
            std::optional<ColumnType> type;
            for (size_t r = 0; r < sampled; ++r) {
                const std::string& f = sample[r * width + c];
                if (f.empty()) continue;
                ColumnType t = ColumnType::infer(f);
                type = type ? type->merge(t) : t;
                if (*type == ColumnType::String) break;  // String absorbs everything
            }
            columns[c].column_type = type.value_or(ColumnType::String);
        }
        plan.emplace(columns, doc.arena_);
        for (size_t r = 0; r < sampled; ++r) {
            doc.rows_.push_back(plan->build(
                width, [&](size_t c) -> std::string_view { return sample[r * width + c]; },
                doc.arena_));
        }
        sample = {};
    };

    for (;;) {
        auto status = reader.next();
        if (status == Status::NeedMore) {
            if (auto more = refill(); !more) return std::unexpected(std::move(more.error()));
            continue;
        }
        if (!have_header) {
            // The header row is known once the reader has got past it.
            if (reader.header_failed()) return std::unexpected(ParseError::csv(reader.error()));
            for (const std::string& name : reader.header())
                columns.push_back({name, ColumnType::String});
            width = columns.size();
            have_header = true;
        }
        if (status == Status::End) break;
        if (status != Status::Record) return std::unexpected(ParseError::csv(reader.error()));
        if (!plan) {
            if (sampled < kSampleRecords) {
                for (size_t c = 0; c < reader.size(); ++c) sample.emplace_back(reader[c]);
                ++sampled;
                continue;
            }
            settle();
        }
        doc.rows_.push_back(plan->build(
            reader.size(), [&](size_t c) { return reader[c]; }, doc.arena_));
    }
    if (!plan) settle();
    return doc;
}

ParseResult<CsvDocument> CsvReader::read_path(const std::string& path) {
    // The file is read in pieces: the document never holds the whole text beside its rows.
    if (auto ok = velora_io::check_path(path); !ok) return std::unexpected(ok.error());
    auto chunks = velora_io::FileChunks::open(path);
    if (!chunks) return std::unexpected(std::move(chunks.error()));
    velora_io::CsvReader reader(chunks->view(), kReadSettings, chunks->eof());
    auto doc = read_records(reader, [&]() -> ParseResult<void> {
        if (auto r = chunks->advance(reader.consumed()); !r) {
            // The file opened; a failure to read it on is reported as a CSV fault.
            return std::unexpected(ParseError::csv(r.error().payload()));
        }
        reader.feed(chunks->view(), chunks->eof(), chunks->offset());
        return {};
    });
    return reading(path, std::move(doc));
}

ParseResult<CsvDocument> CsvDocument::from_bytes(std::string_view data) {
    return CsvReader::read_bytes(data);
}

ParseResult<CsvDocument> CsvDocument::from_str(std::string_view text) {
    return CsvReader::read_bytes(text);
}

ParseResult<std::string> CsvDocument::to_string() const {
    return CsvWriter::write_string(rows_, schema_, true, ',');
}

// ---- Writing -----------------------------------------------------------------------------------

namespace {

// A number as its JSON text, except the floats JSON has no text for: nan, inf and -inf, as
// Python's str() writes them and the reader takes them back.
void append_number(std::string& out, const JsonValue& v) {
    if (v.kind() == velora_io::JsonKind::Float && !std::isfinite(v.as_float())) {
        double d = v.as_float();
        out.append(std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf");
        return;
    }
    velora_io::append_json(out, v);
}

}  // namespace

void CsvWriter::append_value(std::string& out, const JsonValue* v) {
    if (!v) return;
    switch (v->kind()) {
        case velora_io::JsonKind::Null:
            break;
        case velora_io::JsonKind::String:
            out.append(v->as_string());
            break;
        default:
            append_number(out, *v);
    }
}

std::string CsvWriter::value_to_string(const JsonValue* v) {
    std::string out;
    append_value(out, v);
    return out;
}

ParseResult<std::string> CsvWriter::write_string(const std::vector<JsonValue>& rows,
                                                 const CsvSchema& schema, bool write_header,
                                                 char delimiter) {
    const auto& columns = schema.columns;
    std::string out;
    velora_io::CsvWriter w(out, delimiter);
    if (write_header) {
        for (const ColumnDefinition& c : columns) w.field(c.name);
        w.end_record();
    }
    // Where each column's member sits in a row built from this schema (members sorted by name,
    // one per name): checked, then used instead of a search.
    std::vector<size_t> hint(columns.size());
    {
        std::vector<std::string_view> names;
        for (const ColumnDefinition& c : columns) names.push_back(c.name);
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (size_t c = 0; c < columns.size(); ++c)
            hint[c] = size_t(std::lower_bound(names.begin(), names.end(), columns[c].name) -
                             names.begin());
    }
    // Numbers and literals go out unquoted unless the delimiter could occur in their text.
    const bool raw_scalars =
        std::string_view("0123456789+-.eEtrufalsni").find(delimiter) == std::string_view::npos;
    w.expect(rows.size());
    std::string text;
    for (const JsonValue& row : rows) {
        velora_io::JsonMembers members = row.members();
        for (size_t c = 0; c < columns.size(); ++c) {
            const JsonValue* v = nullptr;
            if (hint[c] < members.size() && members[hint[c]].key.as_string() == columns[c].name)
                v = &members[hint[c]].value;
            else if (!members.empty())
                v = row.find(columns[c].name);
            if (!v || v->is_null()) {
                w.raw_field({});
            } else if (!raw_scalars || v->kind() == velora_io::JsonKind::String || v->is_array() ||
                       v->is_object()) {
                text.clear();
                append_value(text, v);
                w.field(text);
            } else {
                append_number(w.begin_raw(), *v);
            }
        }
        w.end_record();
    }
    return out;
}

ParseResult<void> CsvWriter::write_path(const std::string& path, const std::vector<JsonValue>& rows,
                                        const CsvSchema& schema, bool write_header,
                                        char delimiter) {
    auto text = write_string(rows, schema, write_header, delimiter);
    if (!text) return std::unexpected(std::move(text.error()));
    // The text is complete: what fails from here on is the file, an I/O error.
    return velora_io::write_file(path, *text);
}

}  // namespace velora_docs
