// CsvDocument and JsonDocument: generic documents. Values reach Python as new built-in objects
// on every call, equal to what `json.loads` makes of their compact JSON text.
#include "documents/csv_document.hpp"
#include "documents/json_document.hpp"
#include "arrow/tables.hpp"
#include "python/arrow_table.hpp"
#include "python/classes.hpp"
#include "python/frame.hpp"

namespace velora_py {

using velora_docs::CsvDocument;
using velora_docs::JsonDocument;
using velora_io::JsonKind;
using velora_io::JsonValue;

namespace {

// A text argument read as document content: any `str`, NUL characters included (they are data,
// and the readers judge them).
struct DocText {
    std::string_view text;
};

}  // namespace

template <>
struct Converter<DocText> {
    static DocText from(PyObject* o, const Name& name) {
        if (!o || !PyUnicode_Check(o)) raise_argument_type(name, "str", o);
        Py_ssize_t size = 0;
        // Fails with UnicodeEncodeError (a ValueError) for lone surrogates.
        const char* utf8 = PyUnicode_AsUTF8AndSize(o, &size);
        if (!utf8) throw PyErrorSet{};
        return {std::string_view(utf8, static_cast<size_t>(size))};
    }
};

namespace {

// Builds the Python objects that `json.loads` gives for the compact text of a value, straight
// from the native value: None, True/False, int, float, str, list and dict with keys in the
// value's member order. Skipping the text makes `rows` several times faster than handing text to
// `json.loads`, with equal results (the tests compare the two).
class ToPython {
  public:
    ToPython() = default;
    ToPython(const ToPython&) = delete;
    ToPython& operator=(const ToPython&) = delete;
    ~ToPython() {
        for (const KeySlot& s : keys_) Py_XDECREF(s.str);
        for (const KeySlot& s : texts_) Py_XDECREF(s.str);
    }

    // A new reference.
    PyObject* value(const JsonValue& v) {
        switch (v.kind()) {
            case JsonKind::Null:
                return none();
            case JsonKind::Bool:
                return to_py(v.as_bool());
            case JsonKind::UInt:
                return Ref::checked(to_py_uint(v.as_uint())).release();
            case JsonKind::Int:
                return Ref::checked(to_py_int(v.as_int())).release();
            case JsonKind::Float:
                return Ref::checked(to_py(v.as_float())).release();
            case JsonKind::String:
                return Ref::checked(to_py(v.as_string())).release();
            case JsonKind::Array: {
                auto items = v.items();
                Ref list = Ref::checked(PyList_New(static_cast<Py_ssize_t>(items.size())));
                for (size_t i = 0; i < items.size(); ++i)
                    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), value(items[i]));
                return list.release();
            }
            case JsonKind::Object: {
                Ref dict = Ref::checked(PyDict_New());
                for (auto m : v.members()) {
                    Ref item = Ref::steal(value(m.value));
                    if (PyDict_SetItem(dict.get(), key(m.key.as_string()), item.get()) < 0)
                        throw PyErrorSet{};
                }
                return dict.release();
            }
        }
        return none();
    }

    // A list of the rows of a CSV document. Rows share one key array, so each dict starts as a
    // copy of one holding those keys, which is sized once instead of
    // growing key by key; the values then replace the placeholders.
    PyObject* rows(const std::vector<JsonValue>& rows) {
        Ref list = Ref::checked(PyList_New(static_cast<Py_ssize_t>(rows.size())));
        Ref shape;
        const JsonValue* keys = nullptr;
        for (size_t i = 0; i < rows.size(); ++i) {
            const JsonValue& row = rows[i];
            velora_io::JsonMembers members = row.members();
            if (!shape && !members.empty()) {
                keys = members.keys();
                shape = Ref::checked(PyDict_New());
                for (auto m : members)
                    if (PyDict_SetItem(shape.get(), key(m.key.as_string()), Py_None) < 0)
                        throw PyErrorSet{};
            }
            PyObject* out;
            if (shape && members.keys() == keys) {
                Ref dict = Ref::checked(PyDict_Copy(shape.get()));
                for (size_t k = 0; k < members.size(); ++k) {
                    auto m = members[k];
                    Ref item = Ref::steal(m.value.is_string() ? column_text(k, m.value.as_string())
                                                              : value(m.value));
                    if (PyDict_SetItem(dict.get(), key(m.key.as_string()), item.get()) < 0)
                        throw PyErrorSet{};
                }
                out = dict.release();
            } else {
                out = value(row);
            }
            PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), out);
        }
        return list.release();
    }

  private:
    // The str of a text cell of column `k`. Repeated texts of a column are stored once by the CSV
    // reader, so a text met again at the same address shares its str (immutable, so no caller
    // can tell), saving an object per repetition. New reference.
    PyObject* column_text(size_t k, std::string_view t) {
        if (texts_.size() <= k * kTextSlots) texts_.resize((k + 1) * kTextSlots);
        size_t h = ((reinterpret_cast<uintptr_t>(t.data()) >> 3) ^ t.size()) & (kTextSlots - 1);
        KeySlot& s = texts_[k * kTextSlots + h];
        if (!(s.str && s.data == t.data() && s.size == t.size())) {
            PyObject* str = Ref::checked(to_py(t)).release();
            Py_XDECREF(s.str);
            s = KeySlot{t.data(), t.size(), str};
        }
        return Ref::borrow(s.str).release();
    }

    // Keys of one call share their str objects, as `json.loads` shares repeated keys. Equal keys
    // of a document are stored once (see the JSON reader and the CSV rows), so they are found by
    // address; a key met at another address just makes a new str. Borrowed reference.
    PyObject* key(std::string_view k) {
        size_t h = ((reinterpret_cast<uintptr_t>(k.data()) >> 3) ^ k.size()) & (kKeySlots - 1);
        KeySlot& s = keys_[h];
        if (s.str && s.data == k.data() && s.size == k.size()) return s.str;
        PyObject* str = Ref::checked(to_py(k)).release();
        Py_XDECREF(s.str);
        s = KeySlot{k.data(), k.size(), str};
        return str;
    }

    static constexpr size_t kKeySlots = 1024;
    struct KeySlot {
        const char* data = nullptr;
        size_t size = 0;
        PyObject* str = nullptr;
    };
    std::vector<KeySlot> keys_ = std::vector<KeySlot>(kKeySlots);
    static constexpr size_t kTextSlots = 64;
    std::vector<KeySlot> texts_;
};

// The garbage collector paused while objects are built: they form no cycles and no Python code
// runs meanwhile, so collections triggered by the new containers would only rescan them (about
// half the time of a large build).
class GcPause {
  public:
    GcPause() noexcept : was_enabled_(PyGC_Disable() != 0) {}
    ~GcPause() {
        if (was_enabled_) PyGC_Enable();
    }
    GcPause(const GcPause&) = delete;
    GcPause& operator=(const GcPause&) = delete;

  private:
    bool was_enabled_;
};

PyObject* value_to_py(const JsonValue& v) {
    GcPause pause;
    return ToPython().value(v);
}

// ---- CsvDocument -------------------------------------------------------------------------------

PyObject* csv_from_path(const Args& a) {
    auto [path] = a.bind<Path>({"path"});
    return wrap(unwrap(velora_docs::CsvReader::read_path(path.value), PyExc_OSError));
}

PyObject* csv_from_bytes(const Args& a) {
    auto [data] = a.bind<Bytes>({"data"});
    return wrap(unwrap(CsvDocument::from_bytes(data.data), PyExc_OSError));
}

PyObject* csv_from_string(const Args& a) {
    auto [csv] = a.bind<DocText>({"csv"});
    return wrap(unwrap(CsvDocument::from_str(csv.text), PyExc_OSError));
}

PyObject* csv_to_path(CsvDocument& d, const Args& a) {
    auto [path] = a.bind<Path>({"path"});
    unwrap(velora_docs::CsvWriter::write_path(path.value, d.rows(), d.schema(), true, ','),
           PyExc_OSError);
    return none();
}

PyObject* csv_to_string(CsvDocument& d, const Args& a) {
    a.none();
    return to_py(unwrap(d.to_string(), PyExc_OSError));
}

PyObject* csv_rows(const CsvDocument& d) {
    GcPause pause;
    ToPython build;
    return build.rows(d.rows());
}

// ---- JsonDocument ------------------------------------------------------------------------------

PyObject* json_from_path(const Args& a) {
    auto [path] = a.bind<Path>({"path"});
    return wrap(unwrap(velora_docs::JsonReader::read_path(path.value), PyExc_OSError));
}

PyObject* json_from_bytes(const Args& a) {
    auto [data] = a.bind<Bytes>({"data"});
    return wrap(unwrap(JsonDocument::from_bytes(data.data), PyExc_OSError));
}

PyObject* json_from_string(const Args& a) {
    auto [json] = a.bind<DocText>({"json"});
    return wrap(unwrap(JsonDocument::from_str(json.text), PyExc_OSError));
}

PyObject* json_to_path(JsonDocument& d, const Args& a) {
    auto [path] = a.bind<Path>({"path"});
    unwrap(velora_docs::JsonWriter::write_path(d.root(), path.value, false), PyExc_OSError);
    return none();
}

PyObject* json_to_string(JsonDocument& d, const Args& a) {
    a.none();
    return to_py(unwrap(d.to_string(), PyExc_OSError));
}

PyObject* json_to_string_pretty(JsonDocument& d, const Args& a) {
    a.none();
    return to_py(unwrap(d.to_string_pretty(), PyExc_OSError));
}

PyObject* json_is_object(JsonDocument& d, const Args& a) {
    a.none();
    return to_py(d.root().is_object());
}

PyObject* json_is_array(JsonDocument& d, const Args& a) {
    a.none();
    return to_py(d.root().is_array());
}

PyObject* json_pointer(JsonDocument& d, const Args& a) {
    auto [path] = a.bind<DocText>({"path"});
    const JsonValue* v = d.pointer(path.text);
    return v ? value_to_py(*v) : none();
}

PyObject* csv_table(CsvDocument& d, const Args& a) {
    a.none();
    return wrap_table(velora_arrow::table_of(d));
}

}  // namespace

void add_documents(PyObject* m) {
    ClassDef<CsvDocument>("CsvDocument", "Python wrapper for CSV document.")
        .constructor("()",
                     [](const Args& a) {
                         a.none();
                         return CsvDocument();
                     })
        .static_method<"from_path", &csv_from_path>(
            "from_path(path)\n--\n\nParse a CSV file from path.")
        .static_method<"from_bytes", &csv_from_bytes>(
            "from_bytes(data)\n--\n\nParse CSV from bytes.")
        .static_method<"from_string", &csv_from_string>(
            "from_string(csv)\n--\n\nParse CSV from string.")
        .method<"to_path", &csv_to_path>("to_path($self, path)\n--\n\nWrite CSV to path.")
        .method<"to_string", &csv_to_string>("to_string($self)\n--\n\nWrite CSV to string.")
        .method<"table", &csv_table>(
            "table($self)\n--\n\nThe rows as an ArrowTable, columns typed as inferred, for "
            "pyarrow, polars, pandas or DuckDB.")
        .property(
            "columns",
            [](const CsvDocument& d) {
                return to_py_list(d.schema().columns, [](const auto& c) { return to_py(c.name); });
            },
            "Get column names.")
        .property(
            "rows", [](const CsvDocument& d) { return csv_rows(d); }, "Get rows as list of dicts.")
        .len([](const CsvDocument& d) { return d.rows().size(); })
        .repr([](const CsvDocument& d) {
            return Repr("CsvDocument")
                .integer("columns", d.schema().columns.size())
                .integer("rows", d.rows().size())
                .finish();
        })
        .add_to(m);

    ClassDef<JsonDocument>("JsonDocument", "Python wrapper for JSON document.")
        .static_method<"from_path", &json_from_path>(
            "from_path(path)\n--\n\nParse a JSON file from path.")
        .static_method<"from_bytes", &json_from_bytes>(
            "from_bytes(data)\n--\n\nParse JSON from bytes.")
        .static_method<"from_string", &json_from_string>(
            "from_string(json)\n--\n\nParse JSON from string.")
        .method<"to_path", &json_to_path>("to_path($self, path)\n--\n\nWrite JSON to path.")
        .method<"to_string", &json_to_string>("to_string($self)\n--\n\nWrite JSON to string.")
        .method<"to_string_pretty", &json_to_string_pretty>(
            "to_string_pretty($self)\n--\n\nWrite JSON to pretty-printed string.")
        .method<"is_object", &json_is_object>("is_object($self)\n--\n\nCheck if root is an object.")
        .method<"is_array", &json_is_array>("is_array($self)\n--\n\nCheck if root is an array.")
        .property(
            "root", [](const JsonDocument& d) { return value_to_py(d.root()); },
            "Get the root value as Python object.")
        .method<"pointer", &json_pointer>(
            "pointer($self, path)\n--\n\nGet a value by JSON pointer.")
        .repr([](const JsonDocument& d) {
            const JsonValue& r = d.root();
            return std::string("JsonDocument(type=") +
                   (r.is_object()  ? "object"
                    : r.is_array() ? "array"
                                   : "value") +
                   ")";
        })
        .add_to(m);
}

}  // namespace velora_py
