#pragma once
// The binding frame: the one place that knows how a native value becomes a Python class.
//
// A class is declared as data: its name, docstring, optional constructor, properties, methods and
// repr, each a plain function on the native value. The frame supplies the CPython side: heap type
// creation, argument binding by position or keyword, argument conversion with TypeError naming the
// argument, result conversion, and one guard per entry point that turns every C++ failure into a
// Python exception (std::bad_alloc into MemoryError).
//
// Inside the binding layer a conversion that has already set a Python error throws `PyErrorSet`;
// the entry-point guard catches it and returns NULL, so no C++ exception ever reaches CPython.
//
// Example, a whole class (see models.cpp for the rest):
//
//   ClassDef<Stop>("Stop", "Python wrapper for Stop.")
//       .constructor("(id, name, latitude, longitude)", [](const Args& a) {
//           auto [id, name, lat, lon] = a.bind<std::string_view, std::string_view, double, double>(
//               {"id", "name", "latitude", "longitude"});
//           ...
//       })
//       .property("id", [](const Stop& s) { return to_py(s.id); })
//       .static_method<&from_path>("from_path", "from_path(path)\n--\n\nLoad ...")
//       .repr([](const Stop& s) { return Repr("Stop").text("id", s.id).finish(); })
//       .add_to(module);
//
// A method is a plain function `PyObject* f(T& self, const Args& args)` returning a new reference;
// a failed native operation is raised with `unwrap(result, PyExc_OSError)`.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "core/text.hpp"

namespace velora_py {

// Thrown inside the binding layer once a Python exception has been set.
struct PyErrorSet {};

// An owned or borrowed Python reference, made explicit at the point of creation. The only code of
// the module that touches reference counts.
class Ref {
  public:
    Ref() noexcept = default;
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }
    // Steals a new reference returned by the C API, throwing when the call failed.
    static Ref checked(PyObject* p) {
        if (!p) throw PyErrorSet{};
        return Ref(p);
    }
    Ref(const Ref& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    // A new reference for the caller, the object staying held here too.
    PyObject* new_ref() const noexcept {
        Py_XINCREF(p_);
        return p_;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }

  private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

[[noreturn]] void raise(PyObject* type, std::string_view message);
// The exception for a failed native operation: one argument, the message unchanged.
template <class E>
[[noreturn]] void raise_error(PyObject* type, const E& error) {
    raise(type, error.display());
}
template <class T, class E>
T unwrap(std::expected<T, E>&& r, PyObject* type) {
    if (!r) raise_error(type, r.error());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Runs one entry point: every C++ failure becomes a Python exception and NULL (or -1).
template <class R, class F>
R guarded(F&& f, R failure) noexcept {
    try {
        return f();
    } catch (const PyErrorSet&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unexpected internal error");
    }
    return failure;
}

// ---- Results: native values to new Python objects ---------------------------------------------

PyObject* to_py(std::string_view s);
inline PyObject* to_py(const velora_core::Text& t) {
    return to_py(t.view());
}
inline PyObject* to_py(const std::string& s) {
    return to_py(std::string_view(s));
}
PyObject* to_py(const velora_core::OptText& t);
PyObject* to_py(const std::optional<std::string>& t);
PyObject* to_py(double v);
PyObject* to_py(bool v);
PyObject* to_py_int(long long v);
PyObject* to_py_uint(unsigned long long v);
PyObject* to_py_bytes(std::string_view data);
PyObject* none();
// A list built from a range, one element per item through `convert` (which returns a new
// reference).
template <class Range, class F>
PyObject* to_py_list(const Range& items, F&& convert) {
    Ref list = Ref::checked(PyList_New(static_cast<Py_ssize_t>(std::size(items))));
    Py_ssize_t i = 0;
    for (const auto& item : items) {
        PyObject* o = convert(item);
        if (!o) throw PyErrorSet{};
        PyList_SetItem(list.get(), i++, o);  // steals o
    }
    return list.release();
}

// ---- Arguments ---------------------------------------------------------------------------------

// A `str` argument naming a file or directory, in the file-system encoding. Path-like objects
// and bytes are refused.
struct Path {
    std::string value;
};
// A `bytes` argument; bytearray and other buffers are refused. Valid for the call.
struct Bytes {
    std::string_view data;
};
// A sequence argument (a `str` is refused). Valid for the call.
struct Sequence {
    PyObject* object;
    Py_ssize_t size() const;
    Ref item(Py_ssize_t i) const;
};

template <class T>
struct Converter;

// The arguments of one call, in the fast-call form. `bind` matches them to the names of the text
// signature and converts each to its native type.
class Args {
  public:
    Args(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept
        : function_(function), args_(args), nargs_(nargs), kwnames_(kwnames) {}
    // The tuple/dict form used by type constructors.
    Args(const char* function, PyObject* args, PyObject* kwargs);

    template <class... Ts>
    std::tuple<Ts...> bind(const std::array<const char*, sizeof...(Ts)>& names,
                           size_t required = sizeof...(Ts)) const {
        std::array<PyObject*, sizeof...(Ts)> slots{};
        match(names.data(), sizeof...(Ts), required, slots.data());
        return convert<Ts...>(names, slots, std::index_sequence_for<Ts...>{});
    }
    // A call that takes no arguments.
    void none() const { match(nullptr, 0, 0, nullptr); }

  private:
    template <class... Ts, size_t... I>
    static std::tuple<Ts...> convert(const std::array<const char*, sizeof...(Ts)>& names,
                                     const std::array<PyObject*, sizeof...(Ts)>& slots,
                                     std::index_sequence<I...>) {
        // Braced initialisation converts left to right, so the first bad argument is reported.
        return std::tuple<Ts...>{Converter<Ts>::from(slots[I], names[I])...};
    }
    void match(const char* const* names, size_t n, size_t required, PyObject** out) const;

    const char* function_;
    PyObject* const* args_;
    Py_ssize_t nargs_;
    PyObject* kwnames_;
    // Storage for the tuple/dict form.
    std::vector<PyObject*> flat_;
    Ref kwnames_owned_;
};

[[noreturn]] void raise_argument_type(const char* name, const char* expected, PyObject* got);

template <>
struct Converter<std::string_view> {
    static std::string_view from(PyObject* o, const char* name);
};
template <>
struct Converter<std::string> {
    static std::string from(PyObject* o, const char* name) {
        return std::string(Converter<std::string_view>::from(o, name));
    }
};
template <>
struct Converter<Path> {
    static Path from(PyObject* o, const char* name);
};
template <>
struct Converter<Bytes> {
    static Bytes from(PyObject* o, const char* name);
};
template <>
struct Converter<Sequence> {
    static Sequence from(PyObject* o, const char* name);
};
template <>
struct Converter<double> {
    static double from(PyObject* o, const char* name);
};
template <>
struct Converter<bool> {
    static bool from(PyObject* o, const char* name);
};
long long int_argument(PyObject* o, const char* name, long long lo, long long hi);
unsigned long long uint_argument(PyObject* o, const char* name, unsigned long long hi);
template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)struct Converter<T> {
    static T from(PyObject* o, const char* name) {
        if constexpr (std::is_unsigned_v<T>)
            return static_cast<T>(uint_argument(o, name, std::numeric_limits<T>::max()));
        else
            return static_cast<T>(int_argument(o, name, std::numeric_limits<T>::min(),
                                               std::numeric_limits<T>::max()));
    }
};
// Left out or None: not given.
template <class T>
struct Converter<std::optional<T>> {
    static std::optional<T> from(PyObject* o, const char* name) {
        if (!o || o == Py_None) return std::nullopt;
        return Converter<T>::from(o, name);
    }
};

// ---- Classes -----------------------------------------------------------------------------------

template <class T>
struct Object {
    PyObject_HEAD T value;
};

// The type object of each declared class, set when the class is added to the module.
template <class T>
inline PyTypeObject* type_of = nullptr;

// A new Python object of `type` (T's class), allocated with `alloc` (the type's tp_alloc, which
// callers making many objects look up once) and holding a T built from `args`. If building the T
// fails the raw object is freed without running T's destructor.
template <class T, class... A>
PyObject* make_object(PyTypeObject* type, allocfunc alloc, A&&... args) {
    PyObject* self = alloc(type, 0);
    if (!self) throw PyErrorSet{};
    try {
        new (&reinterpret_cast<Object<T>*>(self)->value) T(std::forward<A>(args)...);
    } catch (...) {
        reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
        Ref::steal(reinterpret_cast<PyObject*>(type));  // the reference the allocation took
        throw;
    }
    return self;
}

// A new Python object of T's class holding `value`.
template <class T>
PyObject* wrap(T value) {
    PyTypeObject* type = type_of<T>;
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    return make_object<T>(type, alloc, std::move(value));
}

template <class T>
T& value_of(PyObject* self) noexcept {
    return reinterpret_cast<Object<T>*>(self)->value;
}

// The Python name of each declared class, for messages.
template <class T>
inline std::string instance_name;

// An argument that must be an object of one of our classes.
template <class T>
struct Instance {
    T* value;
};
template <class T>
struct Converter<Instance<T>> {
    static Instance<T> from(PyObject* o, const char* name) {
        if (!o || !PyObject_TypeCheck(o, type_of<T>))
            raise_argument_type(name, instance_name<T>.c_str(), o);
        return {&value_of<T>(o)};
    }
};

// Builds a repr of the form Name(key=value, ...).
class Repr {
  public:
    explicit Repr(std::string_view class_name);
    Repr& text(std::string_view key, std::string_view value);
    Repr& opt_text(std::string_view key, const velora_core::OptText& value);
    Repr& number(std::string_view key, double value);
    Repr& integer(std::string_view key, unsigned long long value);
    Repr& date(std::string_view key, velora_core::Date value);
    std::string finish();

  private:
    void key(std::string_view k);
    std::string out_;
    bool first_ = true;
};
// Quoted form of a text: double quotes, \" \\ \t \r \n, other control characters as \u{hex}.
void append_quoted(std::string& out, std::string_view text);

// Exclusive access to an object while a method fills its caches. A second access from within that
// call (a finaliser run by the allocator, say) raises RuntimeError instead of seeing half a cache.
class Exclusive {
  public:
    explicit Exclusive(bool& busy);
    ~Exclusive() { busy_ = false; }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

  private:
    bool& busy_;
};

namespace detail {
struct TypeParts {
    std::string name;  // class name without module
    std::string doc;   // full docstring, text signature included
    std::vector<PyType_Slot> slots;
    std::vector<PyMethodDef> methods;
    std::vector<PyGetSetDef> getset;
};
// Creates the type, sets it as a module attribute and appends its name to __all__.
PyTypeObject* add_type(PyObject* module, TypeParts& parts, int basicsize);
PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*);
}  // namespace detail

template <class T>
class ClassDef {
  public:
    using Getter = PyObject* (*)(T&);
    using Setter = void (*)(T&, PyObject*);
    using Constructor = T (*)(const Args&);  // a captureless lambda converts to this
    using ReprFn = std::string (*)(const T&);

    ClassDef(const char* name, const char* doc) {
        parts_.name = name;
        doc_ = doc;
    }

    // `text_signature` is the argument list, for example "(id, name, latitude, longitude)".
    ClassDef& constructor(const char* text_signature, Constructor fn) {
        constructor_ = fn;
        signature_ = text_signature;
        return *this;
    }
    // G: a captureless callable PyObject* (const T&) or PyObject* (T&) returning a new reference.
    template <class G>
    ClassDef& property(const char* name, G, const char* doc = nullptr) {
        return property_impl(name, &call_getter<G>, nullptr, doc);
    }
    // A settable attribute; S: a captureless callable void (T&, PyObject* value). Deleting it
    // raises AttributeError.
    template <class G, class S>
    ClassDef& property(const char* name, G, S, const char* doc = nullptr) {
        return property_impl(name, &call_getter<G>, &call_setter<S>, doc);
    }
    // Fn: PyObject* (T& self, const Args& args). `doc` is the full docstring, signature included.
    template <auto Fn>
    ClassDef& method(const char* name, const char* doc) {
        entry_name<Fn> = name;
        parts_.methods.push_back(
            {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_entry<Fn>)),
             METH_FASTCALL | METH_KEYWORDS, doc});
        return *this;
    }
    // Fn: PyObject* (const Args& args).
    template <auto Fn>
    ClassDef& static_method(const char* name, const char* doc) {
        entry_name<Fn> = name;
        parts_.methods.push_back(
            {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&static_entry<Fn>)),
             METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc});
        return *this;
    }
    ClassDef& repr(ReprFn fn) {
        repr_ = fn;
        return *this;
    }

    void add_to(PyObject* module) {
        hooks_constructor = constructor_;
        hooks_repr = repr_;
        instance_name<T> = parts_.name;
        parts_.doc = constructor_ ? parts_.name + signature_ + "\n--\n\n" + doc_ : doc_;
        parts_.slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)});
        parts_.slots.push_back({Py_tp_new, constructor_
                                               ? reinterpret_cast<void*>(&new_entry)
                                               : reinterpret_cast<void*>(&detail::no_constructor)});
        if (repr_) parts_.slots.push_back({Py_tp_repr, reinterpret_cast<void*>(&repr_entry)});
        type_of<T> = detail::add_type(module, parts_, static_cast<int>(sizeof(Object<T>)));
    }

  private:
    // Captureless lambdas are default-constructible, so each one gets its own plain function.
    template <class G>
    static PyObject* call_getter(T& v) {
        return G{}(v);
    }
    template <class S>
    static void call_setter(T& v, PyObject* value) {
        S{}(v, value);
    }
    struct Accessor {
        Getter get;
        Setter set;
    };
    ClassDef& property_impl(const char* name, Getter g, Setter s, const char* doc) {
        auto* acc = new Accessor{g, s};  // lives as long as the type, which is the process
        parts_.getset.push_back({name, &get_entry, s ? &set_entry : nullptr, doc, acc});
        return *this;
    }

    static void dealloc(PyObject* self) {
        PyTypeObject* type = Py_TYPE(self);
        value_of<T>(self).~T();
        auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
        free_fn(self);
        Ref::steal(reinterpret_cast<PyObject*>(type));  // instances of heap types own their type
    }
    static PyObject* new_entry(PyTypeObject*, PyObject* args, PyObject* kwargs) {
        return guarded<PyObject*>(
            [&]() -> PyObject* {
                Args a(instance_name<T>.c_str(), args, kwargs);
                T value = hooks_constructor(a);
                return wrap<T>(std::move(value));
            },
            nullptr);
    }
    static PyObject* repr_entry(PyObject* self) {
        return guarded<PyObject*>([&] { return to_py(hooks_repr(value_of<T>(self))); }, nullptr);
    }
    static PyObject* get_entry(PyObject* self, void* closure) {
        auto* acc = static_cast<Accessor*>(closure);
        return guarded<PyObject*>([&] { return acc->get(value_of<T>(self)); }, nullptr);
    }
    static int set_entry(PyObject* self, PyObject* value, void* closure) {
        auto* acc = static_cast<Accessor*>(closure);
        if (!value) {
            PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
            return -1;
        }
        return guarded<int>(
            [&] {
                acc->set(value_of<T>(self), value);
                return 0;
            },
            -1);
    }
    template <auto Fn>
    static PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
        return guarded<PyObject*>(
            [&] { return Fn(value_of<T>(self), Args(entry_name<Fn>, args, nargs, kwnames)); },
            nullptr);
    }
    template <auto Fn>
    static PyObject* static_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
        return guarded<PyObject*>([&] { return Fn(Args(entry_name<Fn>, args, nargs, kwnames)); },
                                  nullptr);
    }
    template <auto Fn>
    static inline const char* entry_name = nullptr;
    static inline Constructor hooks_constructor = nullptr;
    static inline ReprFn hooks_repr = nullptr;

    detail::TypeParts parts_;
    std::string doc_;
    std::string signature_;
    Constructor constructor_ = nullptr;
    ReprFn repr_ = nullptr;
};

}  // namespace velora_py
