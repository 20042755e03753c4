// Schedule and ScheduleRow: operations schedules read from and written to CSV.
#include "python/schedule.hpp"

#include "arrow/schedule_columns.hpp"
#include "arrow/tables.hpp"
#include "python/arrow_table.hpp"
#include "python/classes.hpp"
#include "python/frame.hpp"
#include "python/schedule_checks.hpp"
#include "schedule/exporter.hpp"
#include "schedule/reader.hpp"

namespace velora_py {

using velora_core::OptDouble;
using velora_core::OptText;
using velora_schedule::ColumnMapping;
using velora_schedule::CsvExporter;
using velora_schedule::ReadOptions;
using velora_schedule::ScheduleReader;
using velora_schedule::ScheduleRow;

// A `str` whose text is data kept exactly, NUL characters included (unlike names handed to the
// operating system). Valid for the call.
struct DataText {
    // The view points into the UTF-8 buffer that the `str` object keeps, so the text is not copied
    // here, and its length comes from the reported size rather than from a terminating NUL.
    std::string_view text;
};
template <>
struct Converter<DataText> {
    // Rejects null or non-`str` values with the standard argument-type error naming the parameter.
    // Otherwise it takes the bytes together with their explicit length, so an embedded NUL stays
    // part of the text instead of ending it.
    static DataText from(PyObject* o, const Name& name) {
        if (!o || !PyUnicode_Check(o)) raise_argument_type(name, "str", o);
        Py_ssize_t size = 0;
        // `size` receives the byte length without the trailing NUL. For example, the Python string
        // "a\0b" yields size 3, and all three bytes reach the view.
        const char* utf8 = PyUnicode_AsUTF8AndSize(o, &size);  // fails for lone surrogates
        // A failed conversion leaves the Python exception set, and PyErrorSet carries that pending
        // error out of the binding.
        if (!utf8) throw PyErrorSet{};
        // The cast cannot wrap, because a successful call never reports a negative size.
        return {std::string_view(utf8, static_cast<size_t>(size))};
    }
};

namespace {

// ---------------------------------------------------------------------------------------------
// Schedule

// A schedule held as its read: the rows are built when something asks for them.
ScheduleValue read(velora_schedule::ScheduleColumns columns) {
    // The schedule starts empty and only `columns` is filled. Every CSV loader goes through here,
    // so each load starts in the column form until `with_rows` converts it.
    ScheduleValue v;
    v.columns.emplace(std::move(columns));
    return v;
}

// Uses default read options. Any failure from the reader is raised as OSError, whatever its cause.
PyObject* from_csv(const Args& a) {
    auto [path] = a.bind<Path>({"path"});
    return wrap(
        read(unwrap(ScheduleReader().read_columns_path(path.value, ReadOptions{}), PyExc_OSError)));
}

// The same as `from_csv`, but reads the text directly. Because the text arrives as DataText, NUL
// characters in the CSV reach the reader unchanged.
PyObject* from_csv_string(const Args& a) {
    auto [text] = a.bind<DataText>({"csv_str"});
    return wrap(
        read(unwrap(ScheduleReader().read_columns_str(text.text, ReadOptions{}), PyExc_OSError)));
}

// With no mapping (None), `options` stays default and the load behaves exactly like `from_csv`.
PyObject* from_csv_with_mapping(const Args& a) {
    // Canonical field name -> source header, later keys replacing earlier ones.
    auto [path, pairs] = a.bind<Path, std::optional<StringPairs>>({"path", "column_mapping"});
    ReadOptions options;
    if (pairs) {
        // The keys are collected only so that all of them can be checked together. One unknown key
        // raises ValueError before any mapping is built or any file is read.
        std::vector<std::string> keys;
        for (const auto& entry : *pairs) keys.push_back(entry.first);
        if (auto unknown = velora_schedule::unknown_fields("mapping key", keys))
            raise(PyExc_ValueError, *unknown);
        ColumnMapping mapping;
        // Moving out of `pairs` is fine because it is this call's own bound copy and is not used
        // afterwards.
        for (auto& [field, header] : *pairs) mapping.add(std::move(field), std::move(header));
        options = options.with_mapping(std::move(mapping));
    }
    return wrap(
        read(unwrap(ScheduleReader().read_columns_path(path.value, options), PyExc_OSError)));
}

// Forces the row form, so after the first access the column form is gone for good. Each call
// builds a new list of new ScheduleRowValue objects, each initialised from a const reference and
// therefore a copy. Setting a field on a returned row leaves the schedule unchanged.
PyObject* rows(ScheduleValue& s) {
    const auto& list = s.with_rows().rows;
    // PyList_New leaves every slot empty, so the loop must fill all `list.size()` slots before the
    // list is released to Python.
    Ref out = Ref::checked(PyList_New(static_cast<Py_ssize_t>(list.size())));
    PyTypeObject* type = type_of<ScheduleRowValue>;
    // Looked up once for the whole list.
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    // PyList_SetItem takes over the reference it is given, so the new row objects need no separate
    // release.
    for (size_t i = 0; i < list.size(); ++i)
        PyList_SetItem(out.get(), static_cast<Py_ssize_t>(i),
                       make_object<ScheduleRowValue>(type, alloc, ScheduleRowValue{list[i]}));
    return out.release();
}

PyObject* text_list(const std::vector<std::string>& texts) {
    return to_py_list(texts, [](const std::string& t) { return to_py(t); });
}

// Reads whichever form is held and never forces rows, so `summary()` and the repr leave a freshly
// read schedule in its column form.
velora_schedule::ScheduleSummary summary_of(const ScheduleValue& s) {
    return s.columns ? s.columns->summary() : s.schedule.summary();
}

// Like `summary_of`, this never converts the columns. On the row path each `is_revenue()` result
// adds 1 when true and 0 when false. For example, rows judged true, false, true give 2.
PyObject* revenue_trip_count(ScheduleValue& s) {
    if (s.columns) return to_py_uint(s.columns->revenue_trip_count());
    size_t n = 0;
    for (const ScheduleRow& r : s.schedule.rows) n += r.is_revenue();
    return to_py_uint(n);
}

// `a.none()` rejects any argument. Both branches return distinct identifiers; the column path asks
// the columns directly, so rows are not built. The three methods below follow the same pattern for
// their own field.
PyObject* block_ids(ScheduleValue& s, const Args& a) {
    a.none();
    return text_list(s.columns ? s.columns->distinct(velora_schedule::RowField::Block)
                               : s.schedule.block_ids());
}

PyObject* run_numbers(ScheduleValue& s, const Args& a) {
    a.none();
    return text_list(s.columns ? s.columns->distinct(velora_schedule::RowField::RunNumber)
                               : s.schedule.run_numbers());
}

PyObject* depots(ScheduleValue& s, const Args& a) {
    a.none();
    return text_list(s.columns ? s.columns->distinct(velora_schedule::RowField::Depot)
                               : s.schedule.depots());
}

PyObject* trip_ids(ScheduleValue& s, const Args& a) {
    a.none();
    return text_list(s.columns ? s.columns->distinct(velora_schedule::RowField::TripId)
                               : s.schedule.trip_ids());
}

// The keys come out in this fixed order, and each count is converted as an unsigned integer.
PyObject* summary(ScheduleValue& s, const Args& a) {
    a.none();
    auto sum = summary_of(s);
    const std::pair<const char*, uint64_t> items[] = {
        {"total_rows", sum.total_rows},       {"revenue_trips", sum.revenue_trips},
        {"deadheads", sum.deadheads},         {"breaks_and_reliefs", sum.breaks_and_reliefs},
        {"unique_blocks", sum.unique_blocks}, {"unique_runs", sum.unique_runs},
        {"unique_depots", sum.unique_depots},
    };
    Dict dict;
    for (auto [key, n] : items) dict.set(key, to_py_uint(n));
    return dict.release();
}

// The exporter for the `columns` and `preset` arguments; an unknown preset raises ValueError
// before anything is written.
CsvExporter exporter_for(const std::optional<std::vector<std::string>>& columns,
                         const std::optional<std::string>& preset) {
    // An unknown preset or column choice comes back as an error value, and its text becomes the
    // ValueError message.
    auto config = velora_schedule::select_export_config(columns, preset);
    if (!config) raise(PyExc_ValueError, config.error());
    return CsvExporter(std::move(*config));
}

// The exporter is built before `with_rows`, so a bad `columns` or `preset` raises ValueError
// before the columns are converted or the path is touched. A write failure raises OSError, and
// success returns None.
PyObject* to_csv(ScheduleValue& s, const Args& a) {
    auto [path, columns, preset] =
        a.bind<Path, std::optional<std::vector<std::string>>, std::optional<std::string>>(
            {"path", "columns", "preset"});
    CsvExporter exporter = exporter_for(columns, preset);
    unwrap(exporter.export_to_path(s.with_rows(), path.value), PyExc_OSError);
    return none();
}

// Same order as `to_csv`: the configuration is checked first, then rows are forced and the whole
// CSV is returned as one `str`.
PyObject* to_csv_string(ScheduleValue& s, const Args& a) {
    auto [columns, preset] =
        a.bind<std::optional<std::vector<std::string>>, std::optional<std::string>>(
            {"columns", "preset"});
    CsvExporter exporter = exporter_for(columns, preset);
    return to_py(unwrap(exporter.export_to_string(s.with_rows()), PyExc_OSError));
}

// ---------------------------------------------------------------------------------------------
// ScheduleRow

// A settable text attribute: str or None, stored unchanged.
template <OptText ScheduleRow::* Field>
void set_text(ScheduleRowValue& r, std::optional<DataText> value) {
    // A `str` replaces the field with its exact bytes; None clears the field to absent rather than
    // storing empty text.
    if (value)
        r.row.*Field = OptText(value->text);
    else
        (r.row.*Field).reset();
}

// A missing coordinate becomes None, not 0.0.
PyObject* opt_float(const OptDouble& d) {
    return d ? to_py(*d) : none();
}

PyObject* is_revenue(ScheduleRowValue& r, const Args& a) {
    a.none();
    return to_py(r.row.is_revenue());
}

PyObject* is_deadhead(ScheduleRowValue& r, const Args& a) {
    a.none();
    return to_py(r.row.is_deadhead());
}

// Returns None when the row cannot give a duration; otherwise the seconds as an unsigned integer.
PyObject* duration_seconds(ScheduleRowValue& r, const Args& a) {
    a.none();
    auto d = r.row.duration_seconds();
    return d ? to_py_uint(*d) : none();
}

// Builds the table from whichever form is held. A schedule still in column form is tabulated from
// the columns without building rows first.
PyObject* schedule_table(ScheduleValue& s, const Args& a) {
    a.none();
    if (s.columns) return wrap_table(velora_arrow::table_of(*s.columns));
    return wrap_table(velora_arrow::table_of(std::span<const ScheduleRow>(s.schedule.rows)));
}

}  // namespace

// Registers Schedule, then ScheduleRow. The validation and inference methods are bound here, but
// their bodies live with the check classes.
void add_schedule_classes(PyObject* m) {
    ClassDef<ScheduleValue>("Schedule", "Python wrapper for Schedule.")
        .constructor("()",
                     [](const Args& a) {
                         // Accepts no arguments and gives an empty schedule with no columns, so
                         // `with_rows` has nothing to convert.
                         a.none();
                         return ScheduleValue{};
                     })
        .static_method<"from_csv", &from_csv>(
            "from_csv(path)\n--\n\nLoad a schedule from a CSV file.")
        .static_method<"from_csv_string", &from_csv_string>(
            "from_csv_string(csv_str)\n--\n\nLoad a schedule from a CSV string.")
        .static_method<"from_csv_with_mapping", &from_csv_with_mapping>(
            "from_csv_with_mapping(path, column_mapping=None)\n--\n\nLoad a schedule with custom "
            "column mapping.")
        .property(
            "rows", [](ScheduleValue& s) { return rows(s); }, "Get all rows.")
        .property(
            "revenue_trip_count", [](ScheduleValue& s) { return revenue_trip_count(s); },
            "Get revenue trips count.")
        .method<"block_ids", &block_ids>("block_ids($self)\n--\n\nGet unique block IDs.")
        .method<"run_numbers", &run_numbers>("run_numbers($self)\n--\n\nGet unique run numbers.")
        .method<"depots", &depots>("depots($self)\n--\n\nGet unique depot codes.")
        .method<"trip_ids", &trip_ids>("trip_ids($self)\n--\n\nGet unique trip IDs.")
        .method<"summary", &summary>("summary($self)\n--\n\nGet summary statistics.")
        .method<"validate", &validate_schedule>(
            "validate($self, gtfs, config=None)\n--\n\nValidate the schedule against GTFS data.")
        .method<"validate_structure", &validate_schedule_structure>(
            "validate_structure($self, config=None)\n--\n\nValidate schedule structure (without "
            "GTFS).")
        .method<"infer_deadheads", &infer_schedule_deadheads>(
            "infer_deadheads($self, gtfs=None, default_depot=None)\n--\n\nInfer missing "
            "deadheads.")
        .method<"table", &schedule_table>(
            "table($self)\n--\n\nThe rows as an ArrowTable, for pyarrow, polars, pandas or DuckDB.")
        .method<"to_csv", &to_csv>(
            "to_csv($self, path, columns=None, preset=None)\n--\n\nExport to CSV file.")
        .method<"to_csv_string", &to_csv_string>(
            "to_csv_string($self, columns=None, preset=None)\n--\n\nExport to CSV string.")
        .repr([](const ScheduleValue& s) {
            // Uses `summary_of`, so printing a schedule does not force its rows.
            auto sum = summary_of(s);
            return Repr("Schedule")
                .integer("rows", sum.total_rows)
                .integer("blocks", sum.unique_blocks)
                .integer("runs", sum.unique_runs)
                .finish();
        })
        .add_to(m);

    using R = ScheduleRowValue;
    // Only the eight text fields have setters; the vehicle, duty, shift and coordinate fields and
    // `row_type` are read-only from Python.
    ClassDef<R>("ScheduleRow", "Python wrapper for ScheduleRow.")
        .constructor("()",
                     [](const Args& a) {
                         a.none();
                         return R{};
                     })
        .setter(
            "run_number", [](const R& r) { return to_py(r.row.run_number); },
            [](R& r, std::optional<DataText> v) { set_text<&ScheduleRow::run_number>(r, v); })
        .setter(
            "block", [](const R& r) { return to_py(r.row.block); },
            [](R& r, std::optional<DataText> v) { set_text<&ScheduleRow::block>(r, v); })
        .setter(
            "start_place", [](const R& r) { return to_py(r.row.start_place); },
            [](R& r, std::optional<DataText> v) { set_text<&ScheduleRow::start_place>(r, v); })
        .setter(
            "end_place", [](const R& r) { return to_py(r.row.end_place); },
            [](R& r, std::optional<DataText> v) { set_text<&ScheduleRow::end_place>(r, v); })
        .setter(
            "start_time", [](const R& r) { return to_py(r.row.start_time); },
            [](R& r, std::optional<DataText> v) { set_text<&ScheduleRow::start_time>(r, v); })
        .setter(
            "end_time", [](const R& r) { return to_py(r.row.end_time); },
            [](R& r, std::optional<DataText> v) { set_text<&ScheduleRow::end_time>(r, v); })
        .setter(
            "trip_id", [](const R& r) { return to_py(r.row.trip_id); },
            [](R& r, std::optional<DataText> v) { set_text<&ScheduleRow::trip_id>(r, v); })
        .setter(
            "depot", [](const R& r) { return to_py(r.row.depot); },
            [](R& r, std::optional<DataText> v) { set_text<&ScheduleRow::depot>(r, v); })
        .property("vehicle_class", [](const R& r) { return to_py(r.row.vehicle_class); })
        .property("vehicle_type", [](const R& r) { return to_py(r.row.vehicle_type); })
        .property("route_shape_id", [](const R& r) { return to_py(r.row.route_shape_id); })
        .property("duty_id", [](const R& r) { return to_py(r.row.duty_id); })
        .property("shift_id", [](const R& r) { return to_py(r.row.shift_id); })
        .property("start_lat", [](const R& r) { return opt_float(r.row.start_lat); })
        .property("start_lon", [](const R& r) { return opt_float(r.row.start_lon); })
        .property("end_lat", [](const R& r) { return opt_float(r.row.end_lat); })
        .property("end_lon", [](const R& r) { return opt_float(r.row.end_lon); })
        .property("row_type",
                  [](const R& r) { return to_py(velora_schedule::row_type_text(r.row.row_type)); })
        .method<"is_revenue", &is_revenue>(
            "is_revenue($self)\n--\n\nCheck if this is a revenue (passenger-carrying) trip.")
        .method<"is_deadhead", &is_deadhead>(
            "is_deadhead($self)\n--\n\nCheck if this is a deadhead movement.")
        .method<"duration_seconds", &duration_seconds>(
            "duration_seconds($self)\n--\n\nGet duration in seconds.")
        .repr([](const R& r) {
            // Shows block, trip_id and start_time; an absent field is formatted by `opt_text`
            // instead of being shown as text.
            return Repr("ScheduleRow")
                .opt_text("block", r.row.block)
                .opt_text("trip_id", r.row.trip_id)
                .opt_text("start_time", r.row.start_time)
                .finish();
        })
        .add_to(m);
}

}  // namespace velora_py
