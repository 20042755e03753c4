/*
 * Writes a Schedule as CSV. An ExportConfig names the columns (field and header) and the time
 * format, and comes from a named preset, a list of field names or the default preset. CsvExporter
 * resolves each included column's field once. Each row is written cell by cell through CsvWriter;
 * time cells are reformatted by the time format, and only texts left unchanged go through the
 * quoting check. export_to_string renders all rows at once, while export_to_path renders batches
 * into a reused buffer and writes them to an AtomicFile committed only after the last batch.
 */
#include "schedule/exporter.hpp"

#include <cerrno>
#include <charconv>

#include "core/number_format.hpp"
#include "core/time.hpp"
#include "io/csv.hpp"
#include "io/file.hpp"

namespace velora_schedule {

using velora_core::ParseError;
using velora_core::ParseResult;

namespace {

// Appends `format_time(format, text)` and tells whether the appended text may need quoting
// (only a text passed through unchanged can hold a delimiter, quote or line break).
bool append_time(std::string& out, TimeFormat format, std::string_view text) {
    using velora_core::ClockFields;
    // Text without a colon may be a plain number of seconds; text with one is taken as a clock
    // already.
    const bool has_colon = text.find(':') != std::string_view::npos;
    switch (format) {
        case TimeFormat::HoursMinutesSeconds:
        case TimeFormat::HoursMinutes:
            // A colon-free text that does not parse as a time number falls through and is appended
            // unchanged.
            if (!has_colon) {
                if (auto s = velora_core::parse_time_number(text)) {
                    velora_core::append_clock(out, *s,
                                              format == TimeFormat::HoursMinutes
                                                  ? ClockFields::HoursMinutes
                                                  : ClockFields::HoursMinutesSeconds);
                    return false;
                }
            } else if (format == TimeFormat::HoursMinutes) {
                // Cut before the second colon. For example, "07:15:30" gives a = 2, b = 5 and
                // "07:15". With one colon, b is npos and the whole text is kept. The result comes
                // from the input, so it may need quoting.
                size_t a = text.find(':');
                size_t b = text.find(':', a + 1);
                out.append(text.substr(0, b));  // the first two parts with the colon between
                return true;
            }
            break;
        case TimeFormat::Seconds:
            // Without a colon the text has one piece, which Lenient refuses: it stays as it is.
            if (auto v = velora_core::clock_seconds(text, velora_core::ClockForm::Lenient)) {
                char buf[24];
                // to_chars writes only the digits, with no terminator; `.ptr` marks where they
                // end.
                out.append(buf, std::to_chars(buf, buf + sizeof buf, *v).ptr);
                return false;
            }
            break;
    }
    // Every text not converted above reaches here; HoursMinutesSeconds keeps any text with a colon
    // unchanged. The caller must quote it if needed.
    out.append(text);
    return true;
}

// Pairs are (field name, header). The time format is set here, unlike in same_names, which keeps
// the default.
ExportConfig config_of(std::initializer_list<std::pair<const char*, const char*>> cols,
                       TimeFormat tf) {
    ExportConfig c;
    for (auto [f, h] : cols) c.columns.push_back(ColumnConfig::new_column(f, h));
    c.time_format = tf;
    return c;
}

// Each header equals its field name.
ExportConfig same_names(std::initializer_list<const char*> names) {
    ExportConfig c;
    for (const char* n : names) c.columns.push_back(ColumnConfig::new_column(n, n));
    return c;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Configurations

ExportConfig ExportConfig::default_config() {
    return preset_config(ExportPreset::Default);
}

ExportConfig ExportConfig::with_columns(const std::vector<std::string>& names) {
    ExportConfig c;
    for (const std::string& n : names) c.columns.push_back(ColumnConfig::new_column(n, n));
    return c;
}

// Only ASCII letters are folded, so "Default" and "DEFAULT" match. Two presets also accept a
// "_like" alias.
std::optional<ExportPreset> preset_from_name(std::string_view name) {
    std::string l(name);
    for (char& c : l)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (l == "default") return ExportPreset::Default;
    if (l == "minimal") return ExportPreset::Minimal;
    if (l == "extended") return ExportPreset::Extended;
    if (l == "optibus" || l == "optibus_like") return ExportPreset::Optibus;
    if (l == "hastus" || l == "hastus_like") return ExportPreset::Hastus;
    if (l == "gtfs_block") return ExportPreset::GtfsBlock;
    return std::nullopt;
}

ExportConfig preset_config(ExportPreset preset) {
    using TF = TimeFormat;
    switch (preset) {
        case ExportPreset::Default:
            return same_names({"run_number", "block", "start_place", "end_place", "start_time",
                               "end_time", "trip_id", "depot", "vehicle_class", "vehicle_type",
                               "start_lat", "start_lon", "end_lat", "end_lon", "route_shape_id"});
        case ExportPreset::Minimal:
            return same_names({"run_number", "block", "trip_id", "start_time", "end_time"});
        case ExportPreset::Extended:
            return same_names({"run_number",    "duty_id",          "shift_id",       "block",
                               "start_place",   "end_place",        "start_time",     "end_time",
                               "trip_id",       "route_short_name", "headsign",       "depot",
                               "vehicle_class", "vehicle_type",     "start_lat",      "start_lon",
                               "end_lat",       "end_lon",          "route_shape_id", "row_type"});
        case ExportPreset::Optibus:
            return config_of({{"run_number", "Run"},
                              {"block", "Block"},
                              {"row_type", "Activity"},
                              {"start_place", "StartStop"},
                              {"end_place", "EndStop"},
                              {"start_time", "StartTime"},
                              {"end_time", "EndTime"},
                              {"trip_id", "TripID"},
                              {"route_short_name", "Route"},
                              {"headsign", "Direction"},
                              {"depot", "Depot"},
                              {"vehicle_type", "VehicleType"}},
                             TF::HoursMinutesSeconds);
        case ExportPreset::Hastus:
            return config_of({{"duty_id", "DUTY_NO"},
                              {"block", "BLOCK_NO"},
                              {"run_number", "RUN_NO"},
                              {"trip_id", "TRIP_NO"},
                              {"route_short_name", "ROUTE"},
                              {"start_place", "FROM_STOP"},
                              {"end_place", "TO_STOP"},
                              {"start_time", "START"},
                              {"end_time", "END"},
                              {"row_type", "TYPE"},
                              {"depot", "GARAGE"},
                              {"vehicle_class", "VEH_TYPE"}},
                             TF::HoursMinutes);
        case ExportPreset::GtfsBlock:
            return config_of({{"block", "block_id"},
                              {"trip_id", "trip_id"},
                              {"start_time", "start_time"},
                              {"end_time", "end_time"},
                              {"start_place", "start_stop_id"},
                              {"end_place", "end_stop_id"},
                              {"route_shape_id", "shape_id"}},
                             TF::HoursMinutesSeconds);
    }
    // Reached only for a value outside the enumerators handled above.
    return ExportConfig::default_config();
}

std::expected<ExportConfig, std::string> select_export_config(
    const std::optional<std::vector<std::string>>& columns,
    const std::optional<std::string>& preset) {
    // A preset wins over a column list when both are given; the columns are then not checked.
    if (preset) {
        auto p = preset_from_name(*preset);
        if (!p) return std::unexpected("Unknown preset: " + *preset);
        return preset_config(*p);
    }
    if (columns) {
        // Names that are not known fields stop the export with the message unknown_fields gives,
        // before any config is built.
        if (auto unknown = unknown_fields("column", *columns)) return std::unexpected(*unknown);
        return ExportConfig::with_columns(*columns);
    }
    return ExportConfig::default_config();
}

std::string format_time(TimeFormat format, std::string_view text) {
    std::string out;
    // The quoting flag is dropped: the caller gets only the text.
    append_time(out, format, text);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Exporter

CsvExporter::CsvExporter(ExportConfig config) : config_(std::move(config)) {
    // Excluded columns are dropped here. A name that is no field keeps an empty field and is
    // written as the null value.
    for (const ColumnConfig& c : config_.columns)
        if (c.include) columns_.push_back({field_from_name(c.field), c.header});
}

std::string CsvExporter::get_field_value(const ScheduleRow& row, std::string_view field) const {
    auto f = field_from_name(field);
    if (!f) return config_.null_value;
    // Checked before the coordinate and text lookups, since the row type is neither.
    if (*f == RowField::RowType) return std::string(row_type_text(row.row_type));
    if (const OptDouble* d = row.coordinate_field(*f))
        return d->has_value() ? velora_core::format_float(**d) : config_.null_value;
    const OptText* t = row.text_field(*f);
    if (!t->has_value()) return config_.null_value;
    // Only the two time fields are reformatted; every other text is returned as stored.
    if (*f == RowField::StartTime || *f == RowField::EndTime)
        return format_time(config_.time_format, (*t)->view());
    return (*t)->str();
}

std::vector<std::string> CsvExporter::row_to_record(const ScheduleRow& row) const {
    std::vector<std::string> out;
    out.reserve(columns_.size());
    for (const Column& c : columns_)
        out.push_back(c.field ? get_field_value(row, field_name(*c.field)) : config_.null_value);
    return out;
}

void CsvExporter::write_rows(std::string& out, const Schedule& schedule, size_t first, size_t last,
                             bool header) const {
    velora_io::CsvWriter w(out);
    if (header) {
        for (const Column& c : columns_) w.field(c.header);
        w.end_record();
    }
    // The writer is given the record count only when one call writes the whole schedule.
    if (first == 0 && last == schedule.rows.size()) w.expect(last - first);
    for (size_t i = first; i < last; ++i) {
        const ScheduleRow& row = schedule.rows[i];
        for (const Column& c : columns_) {
            if (!c.field) {
                w.field(config_.null_value);
                continue;
            }
            RowField f = *c.field;
            if (f == RowField::RowType) {
                // The row type's text is written raw, without the quoting check.
                w.raw_field(row_type_text(row.row_type));
            } else if (const OptDouble* d = row.coordinate_field(f)) {
                if (d->has_value())
                    velora_core::append_float(w.begin_raw(), **d);  // never needs quoting
                else
                    w.field(config_.null_value);
            } else {
                const OptText& t = *row.text_field(f);
                if (!t.has_value()) {
                    w.field(config_.null_value);
                } else if (f == RowField::StartTime || f == RowField::EndTime) {
                    // Rendered in place; only a text left unchanged goes through the quoting check.
                    std::string& o = w.begin_raw();
                    // Start of this cell's text within the raw buffer, so an unchanged text can be
                    // cut back out.
                    size_t at = o.size();
                    if (append_time(o, config_.time_format, t->view())) {
                        // Taken out and rewritten as a quoted field if needed, while converted
                        // times stay raw.
                        std::string unchanged = o.substr(at);
                        o.resize(at);
                        // A second writer on the same string, so the cell goes through the same
                        // quoting rules as other fields.
                        velora_io::CsvWriter q(o);
                        q.field(unchanged);  // a first field: appended without a delimiter
                    }
                } else {
                    w.field(t->view());
                }
            }
        }
        // Every record has one cell per included column, including the null cells of unknown
        // fields.
        w.end_record();
    }
}

ParseResult<std::string> CsvExporter::export_to_string(const Schedule& schedule) const {
    std::string out;
    // The header is written first, only when the config includes it.
    write_rows(out, schedule, 0, schedule.rows.size(), config_.include_header);
    return out;
}

ParseResult<void> CsvExporter::export_to_path(const Schedule& schedule,
                                              const std::string& path) const {
    // Replaced whole or not at all: a failure leaves the previous file as it was.
    auto file = velora_io::AtomicFile::create(path);
    // Nothing is written when the replacement file cannot be created.
    if (!file) return std::unexpected(std::move(file.error()).writing(path));
    // Rows are rendered in batches into one reused buffer and written as each batch completes.
    constexpr size_t kBatch = 8192;
    std::string buf;
    const size_t n = schedule.rows.size();
    bool header = config_.include_header;
    // The `|| header` keeps one pass for an empty schedule, so its header is still written. For
    // example, 20000 rows give batches [0, 8192), [8192, 16384) and [16384, 20000), and only the
    // first has the header.
    for (size_t first = 0; first < n || header; first += kBatch) {
        size_t last = std::min(n, first + kBatch);
        buf.clear();
        write_rows(buf, schedule, first, last, header);
        header = false;
        // A failed write returns before commit, with the error tied to the path.
        if (auto r = file->write(buf); !r) return writing(path, std::move(r));
    }
    // Only the commit replaces the file at `path`, and its failure is reported with that path.
    return writing(path, file->commit());
}

}  // namespace velora_schedule
