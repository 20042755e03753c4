#include "python/frame.hpp"

#include <cstring>

#include "core/date.hpp"
#include "core/number_format.hpp"

namespace velora_py {

void raise(PyObject* type, std::string_view message) {
    // Native messages may quote bytes of the input; invalid UTF-8 is replaced rather than letting
    // the message itself fail.
    Ref text = Ref::steal(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (text) PyErr_SetObject(type, text.get());
    throw PyErrorSet{};
}

namespace {
using velora_core::ParseError;

// `velora_parser.ParseError`: malformed content, a subclass of both OSError and ValueError. The
// package defines it in Python; it is looked up when first raised.
constinit PythonFunction parse_error_class{"velora_parser", "ParseError"};

// The class for a failure of a native operation that the entry point declares as `declared`:
// where that is OSError, the OSError subclass for the system's error number (FileNotFoundError,
// PermissionError, ...) for an I/O error and ParseError for malformed content; otherwise
// `declared` itself.
Ref class_for(PyObject* declared, const ParseError& cause) {
    if (declared != PyExc_OSError) return Ref::borrow(declared);
    if (cause.kind() == ParseError::Kind::Io) {
        if (cause.errnum() <= 0) return Ref::borrow(declared);
        // OSError(errno, text) picks the subclass for the number itself.
        Ref probe = Ref::checked(PyObject_CallFunction(PyExc_OSError, "is", cause.errnum(), ""));
        return Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(probe.get())));
    }
    try {
        return Ref::borrow(parse_error_class.get());
    } catch (const PyErrorSet&) {
        // The module was loaded without its package: the I/O error class of old.
        PyErr_Clear();
        return Ref::borrow(declared);
    }
}

// An attribute name, interned on first use and kept for the life of the process (the pointer is
// read and written with the interpreter lock held). A name made afresh per call is not freed by
// CPython's attribute caches right away: error paths would keep memory growing for a while.
PyObject* attribute_name(PyObject*& slot, const char* text) {
    if (!slot) slot = Ref::checked(PyUnicode_InternFromString(text)).release();
    return slot;
}
constinit PyObject* errno_name = nullptr;
constinit PyObject* add_note_name = nullptr;

// "while reading stops.txt in /data/feed.zip", "while writing /out/rows.csv"; empty when the
// error names no file.
std::string note_for(const ParseError& cause) {
    if (cause.path().empty() && cause.member().empty()) return {};
    std::string note = cause.writing() ? "while writing " : "while reading ";
    note += cause.member().empty() ? cause.path() : cause.member();
    if (!cause.member().empty() && !cause.path().empty()) note += " in " + cause.path();
    return note;
}
}  // namespace

void raise_native(PyObject* type, std::string_view message, const ParseError* cause) {
    // An operation stopped by a signal handler that raised (KeyboardInterrupt) fails with that
    // exception, not with the native error that reports the stop.
    if (PyErr_Occurred()) throw PyErrorSet{};
    if (!cause) raise(type, message);
    Ref cls = class_for(type, *cause);
    Ref text = Ref::checked(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    // One argument, so that str(e) is the message and nothing else; errno is set afterwards
    // (given to the constructor it would change str(e) to "[Errno 2] ...").
    Ref exc = Ref::checked(PyObject_CallFunctionObjArgs(cls.get(), text.get(), nullptr));
    if (cause->errnum() > 0 && PyObject_IsInstance(exc.get(), PyExc_OSError) == 1) {
        Ref number = Ref::checked(PyLong_FromLong(cause->errnum()));
        if (PyObject_SetAttr(exc.get(), attribute_name(errno_name, "errno"), number.get()) < 0)
            throw PyErrorSet{};
    }
    // Notes exist from Python 3.11 on. Paths are bytes in the file-system encoding, decoded as
    // os.fsdecode does.
    std::string note = note_for(*cause);
    if (!note.empty()) {
        Ref add_note =
            Ref::steal(PyObject_GetAttr(exc.get(), attribute_name(add_note_name, "add_note")));
        if (!add_note) {
            PyErr_Clear();
        } else {
            Ref n = Ref::checked(PyUnicode_DecodeFSDefaultAndSize(
                note.data(), static_cast<Py_ssize_t>(note.size())));
            Ref done = Ref::checked(PyObject_CallFunctionObjArgs(add_note.get(), n.get(), nullptr));
        }
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
    throw PyErrorSet{};
}

// ---- Results
// -------------------------------------------------------------------------------------

PyObject* to_py(std::string_view s) {
    return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}
PyObject* to_py(const velora_core::OptText& t) {
    return t ? to_py(t->view()) : none();
}
PyObject* to_py(const std::optional<std::string>& t) {
    return t ? to_py(*t) : none();
}
PyObject* to_py(double v) {
    return PyFloat_FromDouble(v);
}
PyObject* to_py(const std::optional<double>& v) {
    return v ? to_py(*v) : none();
}
PyObject* to_py(bool v) {
    return PyBool_FromLong(v);
}
PyObject* to_py_int(long long v) {
    return PyLong_FromLongLong(v);
}
PyObject* to_py_uint(unsigned long long v) {
    return PyLong_FromUnsignedLongLong(v);
}
PyObject* to_py_bytes(std::string_view data) {
    return PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size()));
}
PyObject* none() {
    return Ref::borrow(Py_None).release();
}

Dict::Dict() : dict_(Ref::checked(PyDict_New())) {}

Dict& Dict::set(const char* key, PyObject* value) {
    Ref v = Ref::checked(value);
    if (PyDict_SetItemString(dict_.get(), key, v.get()) < 0) throw PyErrorSet{};
    return *this;
}

// ---- Calling Python
// ------------------------------------------------------------------------------

PyObject* PythonFunction::get() {
    if (!function_) {
        Ref module = Ref::checked(PyImport_ImportModule(module_));
        Ref function = Ref::checked(PyObject_GetAttrString(module.get(), name_));
        // The import may have given the interpreter lock up, letting another thread get here
        // first: keep the reference already stored.
        if (!function_) function_ = function.release();
    }
    return function_;
}

Ref PythonFunction::call(PyObject* arg) {
    Ref a = Ref::checked(arg);
    PyObject* function = get();
    return Ref::checked(PyObject_CallFunctionObjArgs(function, a.get(), nullptr));
}

namespace {
constinit PythonFunction json_loads_function{"json", "loads"};
}  // namespace

Ref json_loads(std::string_view text) {
    return json_loads_function.call(to_py(text));
}

// ---- Arguments
// -----------------------------------------------------------------------------------

namespace {
std::string type_name_of(PyObject* o) {
    if (!o) return "nothing";
    Ref name =
        Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__"));
    Py_ssize_t size = 0;
    const char* utf8 = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
    if (!utf8) {
        PyErr_Clear();
        return "object";
    }
    return std::string(utf8, static_cast<size_t>(size));
}

[[noreturn]] void raise_type_error(const std::string& message) {
    raise(PyExc_TypeError, message);
}
}  // namespace

static std::string describe(const Name& name) {
    std::string out = std::string(name.kind) + " '" + name.text + "'";
    if (name.item >= 0) out += " item " + std::to_string(name.item);
    return out;
}

void raise_argument_type(const Name& name, const char* expected, PyObject* got) {
    raise_type_error(describe(name) + " must be " + expected + (name.or_none ? " or None" : "") +
                     ", not " + type_name_of(got));
}

Args::Args(const char* function, PyObject* args, PyObject* kwargs) : function_(function) {
    Py_ssize_t n = args ? PyTuple_Size(args) : 0;
    for (Py_ssize_t i = 0; i < n; ++i) flat_.push_back(PyTuple_GetItem(args, i));
    nargs_ = n;
    if (kwargs && PyDict_Size(kwargs) > 0) {
        kwnames_owned_ = Ref::checked(PyTuple_New(PyDict_Size(kwargs)));
        PyObject *key, *value;
        Py_ssize_t pos = 0, k = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            PyTuple_SetItem(kwnames_owned_.get(), k++, Ref::borrow(key).release());
            flat_.push_back(value);
        }
    }
    args_ = flat_.data();
    kwnames_ = kwnames_owned_.get();
}

void Args::match(const char* const* names, size_t n, size_t required, PyObject** out) const {
    const std::string fn = std::string(function_) + "()";
    if (static_cast<size_t>(nargs_) > n) {
        raise_type_error(fn + " takes at most " + std::to_string(n) + " argument" +
                         (n == 1 ? "" : "s") + " (" + std::to_string(nargs_) + " given)");
    }
    for (Py_ssize_t i = 0; i < nargs_; ++i) out[i] = args_[i];
    Py_ssize_t nkw = kwnames_ ? PyTuple_Size(kwnames_) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GetItem(kwnames_, k);
        size_t i = 0;
        for (; i < n; ++i)
            if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) break;
        if (i == n) {
            Py_ssize_t size = 0;
            const char* k8 = PyUnicode_AsUTF8AndSize(key, &size);
            if (!k8) throw PyErrorSet{};
            std::string message(1, '\'');
            message.append(k8, static_cast<size_t>(size));
            raise_type_error(message + "' is an invalid keyword argument for " + fn);
        }
        if (out[i]) {
            raise_type_error("argument for " + fn + " given by name ('" + names[i] +
                             "') and position (" + std::to_string(i + 1) + ")");
        }
        out[i] = args_[nargs_ + k];
    }
    for (size_t i = 0; i < required; ++i) {
        if (!out[i]) {
            raise_type_error(fn + " missing required argument '" + names[i] + "' (pos " +
                             std::to_string(i + 1) + ")");
        }
    }
}

std::string_view Converter<std::string_view>::from(PyObject* o, const Name& name) {
    if (!o || !PyUnicode_Check(o)) raise_argument_type(name, "str", o);
    Py_ssize_t size = 0;
    // Fails with UnicodeEncodeError (a ValueError) for lone surrogates.
    const char* utf8 = PyUnicode_AsUTF8AndSize(o, &size);
    if (!utf8) throw PyErrorSet{};
    std::string_view s(utf8, static_cast<size_t>(size));
    if (s.find('\0') != std::string_view::npos)
        raise(PyExc_ValueError, describe(name) + " contains a NUL character");
    return s;
}

// The text goes to the file system the way Python's own open() sends it: through the file-system
// encoding with surrogate escapes, so a name read by os.listdir that is not valid UTF-8 names the
// same file again instead of failing to encode.
Path Converter<Path>::from(PyObject* o, const Name& name) {
    if (!o || !PyUnicode_Check(o)) raise_argument_type(name, "str", o);
    Ref encoded = Ref::checked(PyUnicode_EncodeFSDefault(o));
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) throw PyErrorSet{};
    std::string value(data, static_cast<size_t>(size));
    if (value.find('\0') != std::string::npos)
        raise(PyExc_ValueError, describe(name) + " contains a NUL character");
    return Path{std::move(value)};
}

Bytes Converter<Bytes>::from(PyObject* o, const Name& name) {
    if (!o || !PyBytes_Check(o)) raise_argument_type(name, "bytes", o);
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(o, &data, &size) < 0) throw PyErrorSet{};
    return Bytes{std::string_view(data, static_cast<size_t>(size))};
}

namespace {
bool is_sequence(PyObject* o) {
    return o && !PyUnicode_Check(o) && !PyBytes_Check(o) && PySequence_Check(o);
}
}  // namespace

Sequence Converter<Sequence>::from(PyObject* o, const Name& name) {
    if (!is_sequence(o)) raise_argument_type(name, "a sequence", o);
    return Sequence{o};
}

Ref sequence_items(PyObject* o, const Name& name) {
    if (!is_sequence(o)) raise_argument_type(name, "a sequence", o);
    return Ref::checked(PySequence_Tuple(o));
}

StringPairs Converter<StringPairs>::from(PyObject* o, const Name& name) {
    if (!o || !PyDict_Check(o)) raise_argument_type(name, "a dict", o);
    // A snapshot of the pairs, holding every key and value while they are converted.
    Ref items = Ref::checked(PyDict_Items(o));
    Py_ssize_t n = PyList_Size(items.get());
    StringPairs out;
    out.reserve(static_cast<size_t>(n));
    Name item = name;
    item.or_none = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PyList_GetItem(items.get(), i);
        item.item = i;
        item.kind = "key of argument";
        std::string key = Converter<std::string>::from(PyTuple_GetItem(pair, 0), item);
        item.kind = "value of argument";
        std::string value = Converter<std::string>::from(PyTuple_GetItem(pair, 1), item);
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

Py_ssize_t Sequence::size() const {
    Py_ssize_t n = PySequence_Size(object);
    if (n < 0) throw PyErrorSet{};
    return n;
}

Ref Sequence::item(Py_ssize_t i) const {
    return Ref::checked(PySequence_GetItem(object, i));
}

double Converter<double>::from(PyObject* o, const Name& name) {
    if (!o || !(PyFloat_Check(o) || PyLong_Check(o))) raise_argument_type(name, "a number", o);
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
    return v;
}

bool Converter<bool>::from(PyObject* o, const Name& name) {
    if (!o || !PyBool_Check(o)) raise_argument_type(name, "bool", o);
    return o == Py_True;
}

namespace {
[[noreturn]] void raise_out_of_range(const Name& name) {
    PyErr_Clear();
    raise(PyExc_OverflowError, describe(name) + " is out of range");
}
}  // namespace

long long int_argument(PyObject* o, const Name& name, long long lo, long long hi) {
    if (!o || !PyLong_Check(o)) raise_argument_type(name, "int", o);
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
    if (overflow || v < lo || v > hi) raise_out_of_range(name);
    return v;
}

unsigned long long uint_argument(PyObject* o, const Name& name, unsigned long long hi) {
    if (!o || !PyLong_Check(o)) raise_argument_type(name, "int", o);
    unsigned long long v = PyLong_AsUnsignedLongLong(o);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) raise_out_of_range(name);
    if (v > hi) raise_out_of_range(name);
    return v;
}

// ---- Repr
// ----------------------------------------------------------------------------------------

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto escape = [&out](unsigned cp) {
        out += "\\u{";
        if (cp >= 0x10) out.push_back(kHex[cp >> 4]);
        out.push_back(kHex[cp & 15]);
        out.push_back('}');
    };
    out.push_back('"');
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
        }
        if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            // C1 control characters U+0080..U+009F are the two bytes C2 80..C2 9F.
            escape(static_cast<unsigned char>(text[++i]));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

Repr::Repr(std::string_view class_name) : out_(class_name) {
    out_.push_back('(');
}

void Repr::key(std::string_view k) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += k;
    out_.push_back('=');
}

Repr& Repr::text(std::string_view k, std::string_view value) {
    key(k);
    append_quoted(out_, value);
    return *this;
}

Repr& Repr::opt_text(std::string_view k, const velora_core::OptText& value) {
    key(k);
    if (value) {
        out_ += "Some(";
        append_quoted(out_, value->view());
        out_.push_back(')');
    } else {
        out_ += "None";
    }
    return *this;
}

Repr& Repr::opt_text(std::string_view k, const std::optional<std::string>& value) {
    key(k);
    if (value) {
        out_ += "Some(";
        append_quoted(out_, *value);
        out_.push_back(')');
    } else {
        out_ += "None";
    }
    return *this;
}

Repr& Repr::opt_number(std::string_view k, std::optional<double> value) {
    key(k);
    if (value) {
        out_ += "Some(";
        velora_core::append_float(out_, *value);
        out_.push_back(')');
    } else {
        out_ += "None";
    }
    return *this;
}

Repr& Repr::boolean(std::string_view k, bool value) {
    key(k);
    out_ += value ? "true" : "false";
    return *this;
}

Repr& Repr::name(std::string_view k, std::string_view value) {
    key(k);
    out_ += value;
    return *this;
}

Repr& Repr::number(std::string_view k, double value) {
    key(k);
    velora_core::append_float(out_, value);
    return *this;
}

Repr& Repr::integer(std::string_view k, unsigned long long value) {
    key(k);
    out_ += std::to_string(value);
    return *this;
}

Repr& Repr::date(std::string_view k, velora_core::Date value) {
    key(k);
    velora_core::append_date_iso(out_, value);
    return *this;
}

std::string Repr::finish() {
    out_.push_back(')');
    return std::move(out_);
}

Borrow::Borrow(int& state, Access access) {
    if (access == Access::exclusive ? state != 0 : state < 0)
        raise(PyExc_RuntimeError, "Already borrowed: the object is in use by another call");
    state = access == Access::exclusive ? -1 : state + 1;
    state_ = &state;
}

// ---- Types
// ---------------------------------------------------------------------------------------

namespace detail {

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
    if (!name) return nullptr;
    PyErr_Format(PyExc_TypeError, "No constructor defined for %U", name.get());
    return nullptr;
}

void check_method_doc(const char* name, const char* doc) {
    std::string_view d(doc ? doc : "");
    std::string_view n(name);
    if (!d.starts_with(n) || d.substr(n.size()).rfind("(", 0) != 0)
        throw std::logic_error(std::string("the docstring of ") + name +
                               " must start with its text signature");
}

PyTypeObject* add_type(PyObject* module, TypeParts& parts, int basicsize) {
    // CPython keeps pointers to the spec's name, the method table and the property table for the
    // life of the type, which is the life of the process: they are allocated once and never freed.
    auto* full_name = new std::string("velora_parser._core." + parts.name);
    auto* doc = new std::string(parts.doc);
    auto* methods = new std::vector<PyMethodDef>(parts.methods);
    methods->push_back({nullptr, nullptr, 0, nullptr});
    auto* getset = new std::vector<PyGetSetDef>(parts.getset);
    getset->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});

    std::vector<PyType_Slot> slots = parts.slots;
    slots.push_back({Py_tp_doc, const_cast<char*>(doc->c_str())});
    slots.push_back({Py_tp_methods, methods->data()});
    slots.push_back({Py_tp_getset, getset->data()});
    slots.push_back({0, nullptr});
    unsigned flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    if (parts.gc) flags |= Py_TPFLAGS_HAVE_GC;
    PyType_Spec spec{full_name->c_str(), basicsize, 0, flags, slots.data()};
    Ref type = Ref::checked(PyType_FromSpec(&spec));
    if (PyModule_AddObjectRef(module, parts.name.c_str(), type.get()) < 0) throw PyErrorSet{};

    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        PyErr_Clear();
        all = Ref::checked(PyList_New(0));
        if (PyModule_AddObjectRef(module, "__all__", all.get()) < 0) throw PyErrorSet{};
    }
    Ref name = Ref::checked(to_py(parts.name));
    if (PyList_Append(all.get(), name.get()) < 0) throw PyErrorSet{};
    // The module attribute keeps the type alive for the life of the module.
    return reinterpret_cast<PyTypeObject*>(type.get());
}

}  // namespace detail
}  // namespace velora_py
