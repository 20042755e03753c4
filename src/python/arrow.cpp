// ArrowTable: a table built natively from records, handed to Arrow consumers through the Arrow
// PyCapsule interface (`__arrow_c_stream__`, `__arrow_c_schema__`). The table owns its buffers
// and every exported stream shares them, so a consumer's data outlives the table object, the feed
// and the document it came from.
#include <memory>
#include <string>

#include "arrow/tables.hpp"
#include "python/arrow_table.hpp"
#include "python/frame.hpp"

namespace velora_py {

namespace {

struct ArrowTableValue {
    std::shared_ptr<const velora_arrow::Table> table;
};

constexpr const char* kSchemaCapsule = "arrow_schema";
constexpr const char* kStreamCapsule = "arrow_array_stream";

// Capsule destructors: release the structure unless its consumer has (moved it out and marked it
// released), then free it. They run with the interpreter lock held and raise nothing.
void delete_schema_capsule(PyObject* capsule) {
    auto* s = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, kSchemaCapsule));
    if (!s) {
        PyErr_Clear();
        return;
    }
    if (s->release) s->release(s);
    delete s;
}

void delete_stream_capsule(PyObject* capsule) {
    auto* s = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, kStreamCapsule));
    if (!s) {
        PyErr_Clear();
        return;
    }
    if (s->release) s->release(s);
    delete s;
}

// A capsule owning a new structure, filled by `fill`.
template <class S, class Fill>
PyObject* make_capsule(const char* name, PyCapsule_Destructor destructor, Fill&& fill) {
    auto* s = new S{};
    try {
        fill(s);
    } catch (...) {
        delete s;
        throw;
    }
    PyObject* capsule = PyCapsule_New(s, name, destructor);
    if (!capsule) {
        if (s->release) s->release(s);
        delete s;
        throw PyErrorSet{};
    }
    return capsule;
}

// The `requested_schema` argument: None or an "arrow_schema" capsule, read for the call.
struct RequestedSchema {
    const ArrowSchema* schema;
};

}  // namespace

template <>
struct Converter<RequestedSchema> {
    static RequestedSchema from(PyObject* o, const Name& name) {
        if (!o || !PyCapsule_IsValid(o, kSchemaCapsule))
            raise_argument_type(name, "PyCapsule 'arrow_schema'", o);
        return {static_cast<const ArrowSchema*>(PyCapsule_GetPointer(o, kSchemaCapsule))};
    }
};

namespace {

PyObject* c_schema(ArrowTableValue& self, const Args& a) {
    a.none();
    return make_capsule<ArrowSchema>(kSchemaCapsule, &delete_schema_capsule, [&](ArrowSchema* s) {
        velora_arrow::export_schema(*self.table, s);
    });
}

PyObject* c_stream(ArrowTableValue& self, const Args& a) {
    auto [requested] = a.bind<std::optional<RequestedSchema>>({"requested_schema"});
    std::shared_ptr<const velora_arrow::Table> table = self.table;
    if (requested) {
        auto shaped = velora_arrow::conform(*table, *requested->schema);
        if (!shaped) raise(PyExc_ValueError, shaped.error());
        table = std::make_shared<const velora_arrow::Table>(std::move(*shaped));
    }
    return make_capsule<ArrowArrayStream>(
        kStreamCapsule, &delete_stream_capsule,
        [&](ArrowArrayStream* s) { velora_arrow::export_stream(std::move(table), s); });
}

std::string table_names() {
    std::string out;
    for (size_t i = 0; i < velora_gtfs::kFileCount; ++i) {
        if (!out.empty()) out += ", ";
        out += velora_arrow::gtfs_table_name(i);
    }
    return out;
}

[[noreturn]] void unknown_table(std::string_view name) {
    raise(PyExc_ValueError,
          "unknown GTFS table '" + std::string(name) + "'; expected one of " + table_names());
}

}  // namespace

PyObject* wrap_table(velora_arrow::Table table) {
    return wrap<ArrowTableValue>(
        ArrowTableValue{std::make_shared<const velora_arrow::Table>(std::move(table))});
}

PyObject* feed_table(const velora_core::VeloraFeed& feed, std::string_view name) {
    PyObject* out = nullptr;
    bool known = velora_arrow::with_gtfs_model(name, [&]<class M>(std::type_identity<M>) {
        const auto& rows = velora_arrow::records_of<M>(feed);
        velora_arrow::Table t = velora_arrow::table_of(std::span<const M>(rows));
        velora_arrow::add_extra_columns(t, feed.extra_columns[velora_gtfs::kSlotOf<M>].get());
        out = wrap_table(std::move(t));
    });
    if (!known) unknown_table(name);
    return out;
}

PyObject* lazy_feed_table(const velora_gtfs::LazyFeed& feed, std::string_view name) {
    PyObject* out = nullptr;
    bool known = velora_arrow::with_gtfs_model(name, [&]<class M>(std::type_identity<M>) {
        if constexpr (velora_gtfs::kSinkable<M>) {
            // A large file not parsed yet goes straight into the table's columns: no record
            // list is made, and none is kept.
            // Parsed as the kept lists are, with the interpreter lock held.
            if (!feed.if_kept<M>()) {
                auto sink = velora_arrow::table_sink<M>();
                velora_core::ExtraColumns extra;
                unwrap(feed.parse_into<M>(*sink, &extra), PyExc_OSError);
                velora_arrow::Table t = sink->take();
                velora_arrow::add_extra_columns(t, &extra);
                out = wrap_table(std::move(t));
                return;
            }
        }
        auto rows = unwrap(feed.shared<M>(), PyExc_OSError);
        // The records are shared and never change once parsed: the table is built from them
        // without the interpreter lock.
        auto table = without_gil(
            [](std::shared_ptr<const std::vector<M>> r,
               std::shared_ptr<const velora_core::ExtraColumns> extra) {
                velora_arrow::Table t = velora_arrow::table_of(std::span<const M>(*r));
                velora_arrow::add_extra_columns(t, extra.get());
                return t;
            },
            std::move(rows), feed.extra_if_kept<M>());
        out = wrap_table(std::move(table));
    });
    if (!known) unknown_table(name);
    return out;
}

void add_arrow_table(PyObject* m) {
    using T = ArrowTableValue;
    ClassDef<T>("ArrowTable",
                "A table of records in Arrow's columnar layout, built natively.\n\n"
                "Any library that reads the Arrow PyCapsule interface takes it without a copy: "
                "pyarrow.table(t), polars.DataFrame(t), duckdb. The data stays valid as long as "
                "a consumer holds it, whatever happens to the feed or document it came from.")
        .method<"__arrow_c_schema__", &c_schema>(
            "__arrow_c_schema__($self)\n--\n\nThe table's schema as an 'arrow_schema' PyCapsule.")
        .method<"__arrow_c_stream__", &c_stream>(
            "__arrow_c_stream__($self, requested_schema=None)\n--\n\nThe table as an "
            "'arrow_array_stream' PyCapsule: one batch, or two for a large file that a lazy "
            "feed read on two threads, each with dictionaries of its own. A requested schema "
            "may pick columns by name in any order and ask for dictionary-encoded strings as "
            "plain strings; any other request raises ValueError.")
        .property(
            "num_rows", [](const T& t) { return to_py_uint(uint64_t(t.table->total_rows())); },
            "Number of rows.")
        .property(
            "column_names", [](const T& t) { return to_py_str_list(t.table->column_names()); },
            "Column names, in order.")
        .len([](const T& t) { return size_t(t.table->total_rows()); })
        .repr([](const T& t) {
            return Repr("ArrowTable")
                .integer("rows", uint64_t(t.table->total_rows()))
                .integer("columns", t.table->columns.size())
                .finish();
        })
        .add_to(m);
}

}  // namespace velora_py
