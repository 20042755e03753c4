#pragma once
// The Arrow tables of the records a feed, a schedule or a CSV document holds. Each record member
// is one column; the column names and types are listed with each function (tables.cpp) and in the
// README.
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "arrow/table.hpp"
#include "core/records.hpp"
#include "documents/csv_document.hpp"
#include "gtfs/files.hpp"
#include "gtfs/parse.hpp"
#include "schedule/model.hpp"

namespace velora_arrow {

Table table_of(std::span<const velora_core::Agency> rows);
Table table_of(std::span<const velora_core::Stop> rows);
Table table_of(std::span<const velora_core::Route> rows);
Table table_of(std::span<const velora_core::Trip> rows);
Table table_of(std::span<const velora_core::StopTime> rows);
Table table_of(std::span<const velora_core::Calendar> rows);
Table table_of(std::span<const velora_core::CalendarDate> rows);
// One row per shape point, the shapes in list order, each shape's points in their order.
Table table_of(std::span<const velora_core::Shape> rows);
Table table_of(std::span<const velora_schedule::ScheduleRow> rows);

// A sink that builds the table of the records a parse hands it (velora_gtfs::parse_into), the
// same table `table_of` builds from the list of those records, with no list made. Once the parse
// has finished it, `take` gives the table.
template <class Model>
class TableSink : public velora_gtfs::RecordSink<Model> {
  public:
    virtual Table take() = 0;
};
template <class Model>
    requires velora_gtfs::kSinkable<Model>
std::unique_ptr<TableSink<Model>> table_sink();

// The columns a GTFS file has beyond the model's (velora_core::ExtraColumns), appended to its
// table as utf8 columns in the file's order, an empty field null; row i of the table is row i of
// `x`, batch after batch. Nothing is added when `x` is null or does not have the table's rows.
void add_extra_columns(Table& t, const velora_core::ExtraColumns* x);

// One column per column of the document's schema, typed as the document inferred it: String as
// utf8, Integer as int64, Float as float64, Boolean as bool. A column holding a cell of another
// kind (a text the inferred type did not read, found past the rows that decided the type) is a
// utf8 column of the cells' texts instead, so that no cell is lost.
Table table_of(const velora_docs::CsvDocument& doc);

// The GTFS tables are the GTFS files, each named by its file name without ".txt" ("stop_times").
constexpr std::string_view gtfs_table_name(size_t slot) noexcept {
    std::string_view file = velora_gtfs::file_name(slot);
    return file.substr(0, file.size() - 4);
}

// Calls `f(std::type_identity<Model>{})` with the record type of the GTFS table `name` and returns
// true, or returns false when no GTFS file has that name.
template <class F>
bool with_gtfs_model(std::string_view name, F&& f) {
    bool found = false;
    velora_gtfs::each_slot([&]<size_t I>(std::integral_constant<size_t, I>) {
        if (!found && gtfs_table_name(I) == name) {
            found = true;
            f(std::type_identity<typename velora_gtfs::FileAt<I>::Model>{});
        }
    });
    return found;
}

// The list of `Model` records of a feed.
template <class Model>
const std::vector<Model>& records_of(const velora_core::VeloraFeed& feed) {
    return feed.*velora_gtfs::kFileOf<Model>.list;
}

}  // namespace velora_arrow
