#pragma once
// A CSV document: any CSV text with a header row, held as one JSON object per record. Each column
// gets a simple type inferred from its first 100 records, and every cell becomes a JSON null,
// boolean, number or string according to that type.
//
// Reading settings are fixed: delimiter ",", a header row, white space trimmed around every
// header name and field, every record as long as the header.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "io/json.hpp"

namespace velora_io {
class CsvReader;
}

namespace velora_docs {

using velora_io::JsonValue;

class ColumnType {
  public:
    enum Kind : uint8_t { String, Integer, Float, Boolean };
    constexpr ColumnType(Kind k = String) noexcept : kind_(k) {}
    constexpr operator Kind() const noexcept { return kind_; }

    // The type of one trimmed field: empty text is String; then "true"/"false" in any case,
    // a signed 64-bit integer (sign and leading zeros allowed), a 64-bit float (including inf,
    // infinity and nan in any case, and integers too large for 64 bits), otherwise String.
    static ColumnType infer(std::string_view text) noexcept;
    // The type of a column seen so far combined with the type of its next field.
    ColumnType merge(ColumnType next) const noexcept;

  private:
    Kind kind_;
};

struct ColumnDefinition {
    std::string name;
    ColumnType column_type;
};

struct CsvSchema {
    std::vector<ColumnDefinition> columns;
};

class CsvDocument {
  public:
    // No columns, no rows.
    CsvDocument() = default;

    static velora_core::ParseResult<CsvDocument> from_bytes(std::string_view data);
    static velora_core::ParseResult<CsvDocument> from_str(std::string_view text);
    // The CSV text with a header row and delimiter ",".
    velora_core::ParseResult<std::string> to_string() const;

    const CsvSchema& schema() const noexcept { return schema_; }
    // One object per record, in record order.
    const std::vector<JsonValue>& rows() const noexcept { return rows_; }

  private:
    friend struct CsvReader;
    velora_io::JsonArena arena_;  // holds everything the rows refer to
    CsvSchema schema_;
    std::vector<JsonValue> rows_;
};

struct CsvReader {
    // How many records decide the column types.
    static constexpr size_t kSampleRecords = 100;

    static velora_core::ParseResult<CsvDocument> read_bytes(std::string_view data);
    static velora_core::ParseResult<CsvDocument> read_path(const std::string& path);
    // One object holding, for each column, its name and the value of the record's field; a
    // field the record lacks is null. Of two columns with the same name the later one's value is
    // kept.
    static JsonValue record_to_json(const std::vector<std::string_view>& record,
                                    const std::vector<ColumnDefinition>& columns,
                                    velora_io::JsonArena& arena);

  private:
    // Reads every record of `reader`; `refill` gives it the next piece of the text when it asks
    // for more.
    static velora_core::ParseResult<CsvDocument> read_records(
        velora_io::CsvReader& reader,
        const std::function<velora_core::ParseResult<void>()>& refill);
};

struct CsvWriter {
    // Each row as one record: per column, the row's member of that name through
    // `value_to_string`; a row that is not an object gives empty fields. Fields are quoted only
    // where needed, and a record that would be empty is written as two double quotes.
    static velora_core::ParseResult<std::string> write_string(const std::vector<JsonValue>& rows,
                                                              const CsvSchema& schema,
                                                              bool write_header, char delimiter);
    static velora_core::ParseResult<void> write_path(const std::string& path,
                                                     const std::vector<JsonValue>& rows,
                                                     const CsvSchema& schema, bool write_header,
                                                     char delimiter);
    // The field text of a member: empty for none or null, "true"/"false", the JSON text of a
    // number, a string unchanged, the compact JSON text of an array or object.
    static std::string value_to_string(const JsonValue* value);
    static void append_value(std::string& out, const JsonValue* value);
};

}  // namespace velora_docs
