// GtfsFeed.from_tables: a feed from Arrow tables of any producer.
#include "arrow/import.hpp"
#include "arrow/tables.hpp"
#include "gtfs/parse.hpp"
#include "python/feed_analysis.hpp"
#include "python/gtfs_feed.hpp"

namespace velora_py {

using namespace velora_core;

namespace {

// A dict of table names to objects with `__arrow_c_stream__`, read for the call.
struct TablesArg {
    PyObject* dict;
};

constexpr const char* kStreamCapsule = "arrow_array_stream";

// The stream of an object's `__arrow_c_stream__()`, released when this goes (the capsule's own
// destructor then finds it released, as the interface asks).
class StreamOf {
  public:
    StreamOf(PyObject* table, const std::string& name) {
        PyObject* m = PyObject_GetAttrString(table, "__arrow_c_stream__");
        if (!m) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyErrorSet{};
            PyErr_Clear();
            raise(PyExc_TypeError, "table '" + name +
                                       "' must be an object with __arrow_c_stream__ (a pyarrow "
                                       "table, a polars DataFrame, an ArrowTable...)");
        }
        Ref method = Ref::checked(m);
        capsule_ = Ref::checked(PyObject_CallNoArgs(method.get()));
        if (!PyCapsule_IsValid(capsule_.get(), kStreamCapsule))
            raise(PyExc_TypeError, "table '" + name +
                                       "': __arrow_c_stream__ did not return an "
                                       "'arrow_array_stream' capsule");
        stream_ =
            static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule_.get(), kStreamCapsule));
    }
    ~StreamOf() {
        if (stream_ && stream_->release) stream_->release(stream_);
    }
    ArrowArrayStream& get() const { return *stream_; }

  private:
    Ref capsule_;
    ArrowArrayStream* stream_ = nullptr;
};

}  // namespace

template <>
struct Converter<TablesArg> {
    static TablesArg from(PyObject* o, const Name& name) {
        if (!o || !PyDict_Check(o)) raise_argument_type(name, "dict", o);
        return {o};
    }
};

PyObject* feed_from_tables(const Args& a) {
    auto [tables] = a.bind<TablesArg>({"tables"});
    // Every key a table name; the texts of the files read, by slot.
    std::array<std::optional<std::string>, velora_gtfs::kFileCount> texts;
    std::string names;
    velora_gtfs::each_slot([&]<size_t I>(std::integral_constant<size_t, I>) {
        names += (I ? ", " : "") + std::string(velora_arrow::gtfs_table_name(I));
    });
    // The dict is read into a snapshot first: reading a stream may run Python code.
    Ref items = Ref::checked(PyDict_Items(tables.dict));
    const Py_ssize_t n = PyList_Size(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GetItem(items.get(), i);  // borrowed, as are its key and value
        PyObject* key = PyTuple_GetItem(item, 0);
        PyObject* value = PyTuple_GetItem(item, 1);
        std::string name(Converter<std::string_view>::from(key, Name("tables", "argument")));
        size_t slot = velora_gtfs::kFileCount;
        velora_gtfs::each_slot([&]<size_t I>(std::integral_constant<size_t, I>) {
            if (velora_arrow::gtfs_table_name(I) == name) slot = I;
        });
        if (slot == velora_gtfs::kFileCount)
            raise(PyExc_ValueError, "unknown table '" + name + "' (tables: " + names + ")");
        StreamOf stream(value, name);
        auto text = velora_arrow::gtfs_csv_of_stream(slot, stream.get());
        if (!text) raise(PyExc_ValueError, text.error());
        texts[slot] = std::move(*text);
    }
    VeloraFeed feed;
    velora_gtfs::Interner interner;
    velora_gtfs::each_slot([&]<size_t I>(std::integral_constant<size_t, I>) {
        using Model = typename velora_gtfs::FileAt<I>::Model;
        const std::string table(velora_arrow::gtfs_table_name(I));
        if (!texts[I]) {
            if (velora_gtfs::kFile<I>.presence == velora_gtfs::Presence::Required)
                raise(PyExc_ValueError, "missing table '" + table + "'");
            return;
        }
        auto records = velora_gtfs::parse_file<Model>(velora_gtfs::CsvSource(*texts[I]),
                                                      velora_gtfs::FileOptions{}, interner);
        if (!records)
            raise(PyExc_ValueError, "table '" + table + "': " + records.error().display());
        feed.*velora_gtfs::kFile<I>.list = std::move(*records);
    });
    return wrap_feed(std::move(feed));
}

}  // namespace velora_py
