#pragma once
// Writes the rows of a schedule back out as CSV: which fields appear, under which headers and
// with which time rendering is an `ExportConfig`, built in code or from one of six named presets.
// Rows are written in schedule order, one record per row; nothing is derived, sorted or filtered.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "schedule/model.hpp"

namespace velora_schedule {

struct ColumnConfig {
    std::string field;   // canonical field name of the row
    std::string header;  // text of the column in the header row
    bool include = true;

    static ColumnConfig new_column(std::string field, std::string header) {
        return {std::move(field), std::move(header), true};
    }
};

enum class TimeFormat : uint8_t { HoursMinutesSeconds, HoursMinutes, Seconds };

struct ExportConfig {
    std::vector<ColumnConfig> columns;
    std::string null_value;
    bool include_header = true;
    TimeFormat time_format = TimeFormat::HoursMinutesSeconds;

    // The "default" preset.
    static ExportConfig default_config();
    // One column per name, header equal to the name; other settings as the default.
    static ExportConfig with_columns(const std::vector<std::string>& names);
};

enum class ExportPreset : uint8_t { Default, Minimal, Extended, Optibus, Hastus, GtfsBlock };

// The preset of a name, matched after lower-casing ("default", "minimal", "extended", "optibus"
// or "optibus_like", "hastus" or "hastus_like", "gtfs_block"); none for any other name.
std::optional<ExportPreset> preset_from_name(std::string_view name);
ExportConfig preset_config(ExportPreset preset);

// The configuration for optional column names and an optional preset name: a preset wins over
// column names; with only column names, `with_columns`; with neither, the default. An unknown
// preset name gives the message "Unknown preset: {name}", column names that are no field name
// (when they are used) "Unknown column: {name}" or "Unknown columns: {a}, {b}".
std::expected<ExportConfig, std::string> select_export_config(
    const std::optional<std::vector<std::string>>& columns,
    const std::optional<std::string>& preset);

// A time text rendered in `format` (see the exporter's rules); texts it cannot read stay as they
// are.
std::string format_time(TimeFormat format, std::string_view text);

class CsvExporter {
  public:
    explicit CsvExporter(ExportConfig config);
    const ExportConfig& config() const noexcept { return config_; }

    // Creates or truncates the file. On failure the file may be left partly written, but the
    // failure is always reported.
    velora_core::ParseResult<void> export_to_path(const Schedule& schedule,
                                                  const std::string& path) const;
    velora_core::ParseResult<std::string> export_to_string(const Schedule& schedule) const;

    std::vector<std::string> row_to_record(const ScheduleRow& row) const;
    std::string get_field_value(const ScheduleRow& row, std::string_view field) const;

  private:
    // Writes the header (when asked) and the rows in [first, last) onto `out`.
    void write_rows(std::string& out, const Schedule& schedule, size_t first, size_t last,
                    bool header) const;

    struct Column {
        std::optional<RowField> field;  // none: an unknown name, written as the null value
        std::string header;
    };
    ExportConfig config_;
    std::vector<Column> columns_;  // the included columns, names resolved once
};

}  // namespace velora_schedule
