#pragma once
// The binding frame: the one place that knows how a native value becomes a Python class.
//
// A class is declared as data: its name, docstring, optional constructor, properties, methods and
// repr, each a plain function on the native value. The frame supplies the CPython side: heap type
// creation, argument binding by position or keyword, argument conversion with TypeError naming the
// argument, result conversion, access control per entry point, garbage-collector support, and one
// guard per entry point that turns every C++ failure into a Python exception (std::bad_alloc into
// MemoryError).
//
// Inside the binding layer a conversion that has already set a Python error throws `PyErrorSet`;
// the entry-point guard catches it and returns NULL, so no C++ exception ever reaches CPython.
//
// Example, a whole class:
//
//   struct ScheduleValue { Schedule schedule; ListCache<1> lists;       // a class caching lists
//       int traverse(visitproc v, void* a) const { return lists.traverse(v, a); }
//       void clear() noexcept { lists.clear(); } };
//
//   PyObject* to_csv(ScheduleValue& self, const Args& a) {
//       // Types from the first std::optional on may be left out; a non-optional type after an
//       // optional one does not compile. Available: str (std::string / std::string_view), Path,
//       // Bytes, numbers, bool, Sequence, std::vector<E> (a sequence, str refused),
//       // StringPairs (a dict of str to str), Instance<T> (borrowed for the call), Copy<T> and
//       // Copies<T> (native copies of instances of T's class).
//       auto [path, columns, preset] = a.bind<Path, std::optional<std::vector<std::string>>,
//                                             std::optional<std::string>>(
//           {"path", "columns", "preset"});
//       ...
//       return none();
//   }
//
//   ClassDef<ScheduleValue>("Schedule", "Python wrapper for Schedule.")
//       .constructor("()", [](const Args& a) { a.none(); return ScheduleValue{}; })
//       .static_method<"from_csv", &from_csv>("from_csv(path)\n--\n\nLoad a schedule ...")
//       .method<"to_csv", &to_csv>("to_csv($self, path, columns=None, preset=None)\n--\n\n...")
//       .method<"fill", &fill, Access::exclusive>("fill($self)\n--\n\n...")  // mutates self
//       .property("rows", [](ScheduleValue& v) { return ...; }, "Get all rows.")
//       .property<Access::exclusive>("cached", [](ScheduleValue& v) {
//           return v.lists.get<0>([&] { return build(v); }); })
//       .setter("block", [](const Row& r) { return to_py(r.block); },
//               [](Row& r, std::optional<std::string> v) { r.block = std::move(v); })
//       .len([](const ScheduleValue& v) { return v.schedule.rows.size(); })
//       .gc()          // the value holds Python references: needs traverse() and clear()
//       .repr([](const ScheduleValue& v) {
//           return Repr("Schedule").integer("rows", n).boolean("valid", ok)
//               .name("level", "Strict").opt_number("lat", std::nullopt).finish(); })
//       .add_to(module);
//
//   Dict().set("total_rows", to_py_uint(n)).set("code", to_py(c)).release()  // ordered dict
//   auto r = without_gil([](TxcDocument doc, Options o) { return convert(doc, o); },
//                        std::move(doc), options);   // native values only, checked at compile
//   Ref value = json_loads(text);                     // the host's json.loads
//
// Access: every entry point on an object declares shared (the default: reads) or exclusive
// (fills a cache or otherwise changes the value; setters are exclusive). A conflicting access
// to the same object from within such a call (a finaliser run by an allocation, another thread
// while the lock was given up) raises RuntimeError "Already borrowed: ...". The state is kept in
// the object beside the value.
//
// Names: a Python class whose native type carries the same name wraps a value struct named
// `<Class>Value` (GtfsFeedValue for GtfsFeed), so `GtfsFeed` in the binding code is never
// ambiguous with a native type.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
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
    // The slot is emptied before the old object is released, so code run by that release (a
    // finaliser) never sees a dangling pointer here.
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

// The parse error behind a native failure, when there is one: what it is (its kind) and what it
// concerns decide the Python exception.
inline const velora_core::ParseError* parse_error_of(const velora_core::ParseError& e) noexcept {
    return &e;
}
inline const velora_core::ParseError* parse_error_of(const velora_core::AdapterError& e) noexcept {
    return std::get_if<velora_core::ParseError>(&e.value());
}
template <class E>
const velora_core::ParseError* parse_error_of(const E&) noexcept {
    return nullptr;
}
// The one place that turns a failed native operation into a Python exception: `type` is the
// class the entry point declares, `message` the error's display text (kept unchanged as the
// exception's only argument) and `cause` the parse error behind it, if any.
[[noreturn]] void raise_native(PyObject* type, std::string_view message,
                               const velora_core::ParseError* cause);
template <class E>
[[noreturn]] void raise_error(PyObject* type, const E& error) {
    raise_native(type, error.display(), parse_error_of(error));
}
// While alive, native work on this thread (which holds the interpreter lock) stops between pieces
// once a signal handler raises, Ctrl-C's KeyboardInterrupt say; the failure then raises that
// exception (see raise_native).
class SignalCheck : velora_core::InterruptCheck {
  public:
    SignalCheck() noexcept : InterruptCheck(&poll, nullptr) {}

  private:
    static bool poll(void*) { return PyErr_CheckSignals() < 0; }
};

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
inline PyObject* to_py(const char* s) {
    return to_py(std::string_view(s));
}
PyObject* to_py(const velora_core::OptText& t);
PyObject* to_py(const std::optional<std::string>& t);
PyObject* to_py(double v);
PyObject* to_py(const std::optional<double>& v);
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
// A list of str from a range of texts (anything `to_py` takes).
template <class Range>
PyObject* to_py_str_list(const Range& items) {
    return to_py_list(items, [](const auto& s) { return to_py(s); });
}

// A dict built in insertion order, which is the order Python shows it in:
//   return Dict().set("code", to_py(e.code)).set("context", to_py(e.context)).release();
class Dict {
  public:
    Dict();
    // Takes `value`, a new reference (NULL when the conversion failed: the error is raised).
    Dict& set(const char* key, PyObject* value);
    PyObject* release() noexcept { return dict_.release(); }

  private:
    Ref dict_;
};

// ---- Calling Python from native code -----------------------------------------------------------

// A function of a Python module, imported on first use and kept for the life of the process.
// The module is single-phase (one interpreter, no per-module state), so one process-wide
// reference is right. The pointer is read and written only with the interpreter lock held; it is
// constant-initialised, so no C++ static-initialisation guard is involved (a thread blocked on
// such a guard while another imports, which gives the lock up, would deadlock).
class PythonFunction {
  public:
    constexpr PythonFunction(const char* module, const char* name) noexcept
        : module_(module), name_(name) {}
    // Borrowed; the reference is kept here.
    PyObject* get();
    // Calls the function with one argument (a new reference, taken).
    Ref call(PyObject* arg);

  private:
    const char* module_;
    const char* name_;
    PyObject* function_ = nullptr;
};
// `json.loads(text)`: the Python value of a JSON text.
Ref json_loads(std::string_view text);

// ---- Arguments ---------------------------------------------------------------------------------

// What a conversion error names: an argument (by default), an attribute, or one item of either.
struct Name {
    const char* text;
    const char* kind = "argument";
    bool or_none = false;  // None would also have been accepted
    Py_ssize_t item = -1;  // the index of a sequence item, when >= 0
    Name(const char* t) noexcept : text(t) {}
    Name(const char* t, const char* k) noexcept : text(t), kind(k) {}
};
// "argument 'x' must be str, not int" (or "attribute 'x' ...", "argument 'x' item 2 ...").
[[noreturn]] void raise_argument_type(const Name& name, const char* expected, PyObject* got);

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
// A `dict` of `str` to `str`, in the dict's order.
using StringPairs = std::vector<std::pair<std::string, std::string>>;

template <class T>
struct Converter;

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
// The number of leading arguments that must be given: those before the first std::optional.
// Every type from there on must be optional too.
template <class... Ts>
constexpr size_t required_count() {
    constexpr bool opt[] = {is_optional<Ts>::value..., true};
    size_t n = 0;
    while (!opt[n]) ++n;
    return n;
}
template <class... Ts>
constexpr bool optionals_trail() {
    constexpr bool opt[] = {is_optional<Ts>::value..., true};
    for (size_t i = required_count<Ts...>(); i < sizeof...(Ts); ++i)
        if (!opt[i]) return false;
    return true;
}
}  // namespace detail

// The arguments of one call, in the fast-call form. `bind` matches them to the names of the text
// signature and converts each to its native type. The arguments up to the first std::optional
// type are required; std::optional ones may be left out (or given as None).
class Args {
  public:
    Args(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept
        : function_(function), args_(args), nargs_(nargs), kwnames_(kwnames) {}
    // The tuple/dict form used by type constructors.
    Args(const char* function, PyObject* args, PyObject* kwargs);
    // The tuple/dict form points `args_` into `flat_`: a copy would point into the original's
    // storage, so Args is neither copied nor moved (it is passed by reference; a temporary is
    // built in place).
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;

    template <class... Ts>
    std::tuple<Ts...> bind(const std::array<const char*, sizeof...(Ts)>& names) const {
        static_assert(detail::optionals_trail<Ts...>(),
                      "an argument that may be left out must have a std::optional type, and so "
                      "must every argument after it");
        std::array<PyObject*, sizeof...(Ts)> slots{};
        match(names.data(), sizeof...(Ts), detail::required_count<Ts...>(), slots.data());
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
        return std::tuple<Ts...>{Converter<Ts>::from(slots[I], Name(names[I]))...};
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

template <>
struct Converter<std::string_view> {
    static std::string_view from(PyObject* o, const Name& name);
};
template <>
struct Converter<std::string> {
    static std::string from(PyObject* o, const Name& name) {
        return std::string(Converter<std::string_view>::from(o, name));
    }
};
template <>
struct Converter<Path> {
    static Path from(PyObject* o, const Name& name);
};
template <>
struct Converter<Bytes> {
    static Bytes from(PyObject* o, const Name& name);
};
template <>
struct Converter<Sequence> {
    static Sequence from(PyObject* o, const Name& name);
};
template <>
struct Converter<double> {
    static double from(PyObject* o, const Name& name);
};
template <>
struct Converter<bool> {
    static bool from(PyObject* o, const Name& name);
};
long long int_argument(PyObject* o, const Name& name, long long lo, long long hi);
unsigned long long uint_argument(PyObject* o, const Name& name, unsigned long long hi);
template <class T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
struct Converter<T> {
    static T from(PyObject* o, const Name& name) {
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
    static std::optional<T> from(PyObject* o, const Name& name) {
        if (!o || o == Py_None) return std::nullopt;
        Name n = name;
        n.or_none = true;
        return Converter<T>::from(o, n);
    }
};

// A snapshot of a sequence argument's items (a `str` or `bytes` is refused). The tuple holds
// every item for as long as it lives, so the caller's sequence may change under a conversion
// without an item being freed while it is read.
Ref sequence_items(PyObject* o, const Name& name);
// A sequence: each item converted with E's converter.
template <class E>
struct Converter<std::vector<E>> {
    static std::vector<E> from(PyObject* o, const Name& name) {
        Ref items = sequence_items(o, name);
        Py_ssize_t n = PyTuple_Size(items.get());
        std::vector<E> out;
        out.reserve(static_cast<size_t>(n));
        Name item = name;
        item.or_none = false;
        for (Py_ssize_t i = 0; i < n; ++i) {
            item.item = i;
            out.push_back(Converter<E>::from(PyTuple_GetItem(items.get(), i), item));
        }
        return out;
    }
};
template <>
struct Converter<StringPairs> {
    static StringPairs from(PyObject* o, const Name& name);
};

// ---- Classes -----------------------------------------------------------------------------------

// How an entry point uses its object: reading (any number at a time) or changing it (alone).
enum class Access { shared, exclusive };

template <class T>
struct Object {
    PyObject_HEAD
        // > 0: shared borrows; -1: exclusively borrowed; 0: free. Changed only with the interpreter
        // lock held. Zero from the allocator, which fills new objects with zero bytes.
        int borrow;
    T value;
};

// Holds a borrow of one object for its lifetime; raises RuntimeError on a conflicting one.
class Borrow {
  public:
    Borrow() noexcept = default;
    Borrow(int& state, Access access);
    Borrow(Borrow&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}
    Borrow& operator=(Borrow&&) = delete;
    ~Borrow() {
        if (state_) *state_ = *state_ < 0 ? 0 : *state_ - 1;
    }

  private:
    int* state_ = nullptr;
};

// The type object of each declared class, set when the class is added to the module.
template <class T>
inline PyTypeObject* type_of = nullptr;

// Values that hold Python references take part in garbage collection: they have
// `int traverse(visitproc, void*) const` and `void clear() noexcept`.
template <class T>
concept HoldsPython = requires(const T& c, T& m, visitproc v, void* a) {
    { c.traverse(v, a) } -> std::same_as<int>;
    m.clear();
};

// A new Python object of `type` (T's class), allocated with `alloc` (the type's tp_alloc, which
// callers making many objects look up once) and holding a T built from `args`. If building the T
// fails the raw object is freed without running T's destructor.
template <class T, class... A>
PyObject* make_object(PyTypeObject* type, allocfunc alloc, A&&... args) {
    PyObject* self = alloc(type, 0);
    if (!self) throw PyErrorSet{};
    // The collector must not look at the value before it exists.
    if constexpr (HoldsPython<T>) PyObject_GC_UnTrack(self);
    try {
        new (&reinterpret_cast<Object<T>*>(self)->value) T(std::forward<A>(args)...);
    } catch (...) {
        reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
        Ref::steal(reinterpret_cast<PyObject*>(type));  // the reference the allocation took
        throw;
    }
    if constexpr (HoldsPython<T>) PyObject_GC_Track(self);
    return self;
}

// A new object of T's class, a class whose values hold no Python reference, holding the T that
// `build()` returns, built in place (no temporary T exists): what `make_object` does, allocated
// as the class's `tp_alloc` (PyType_GenericAlloc) does for such a class but without filling the
// object with zero bytes first, for callers that build millions of values. The default
// `tp_free` of such a class is PyObject_Free, which matches PyObject_Malloc.
template <class T, class Build>
    requires(!HoldsPython<T>)
PyObject* make_plain_object(PyTypeObject* type, Build&& build) {
    auto* self = static_cast<PyObject*>(PyObject_Malloc(sizeof(Object<T>)));
    if (!self) {
        PyErr_NoMemory();
        throw PyErrorSet{};
    }
    try {
        new (&reinterpret_cast<Object<T>*>(self)->value) T(build());
    } catch (...) {
        PyObject_Free(self);
        throw;
    }
    PyObject_Init(self, type);  // also takes the reference to the heap type an instance owns
    reinterpret_cast<Object<T>*>(self)->borrow = 0;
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
template <class T>
int& borrow_of(PyObject* self) noexcept {
    return reinterpret_cast<Object<T>*>(self)->borrow;
}

// The Python name of each declared class, for messages.
template <class T>
inline std::string instance_name;

template <class T>
PyObject* checked_instance(PyObject* o, const Name& name) {
    if (!o || !type_of<T> || !PyObject_TypeCheck(o, type_of<T>))
        raise_argument_type(name, instance_name<T>.c_str(), o);
    return o;
}

// An argument that must be an object of one of our classes, read in place: the object is
// borrowed (shared) for the call.
template <class T>
struct Instance {
    T* value;
    Borrow borrow;
};
template <class T>
struct Converter<Instance<T>> {
    static Instance<T> from(PyObject* o, const Name& name) {
        checked_instance<T>(o, name);
        return {&value_of<T>(o), Borrow(borrow_of<T>(o), Access::shared)};
    }
};
// An object of one of our classes, as a native copy of its value (what may cross
// `without_gil`). Copies<T>: a sequence of them, each copied while the item is held.
template <class T>
struct Copy {
    T value;
};
template <class T>
struct Converter<Copy<T>> {
    static Copy<T> from(PyObject* o, const Name& name) {
        checked_instance<T>(o, name);
        Borrow reading(borrow_of<T>(o), Access::shared);
        return {value_of<T>(o)};
    }
};
template <class T>
struct Copies {
    std::vector<T> items;
};
template <class T>
struct Converter<Copies<T>> {
    static Copies<T> from(PyObject* o, const Name& name) {
        Ref items = sequence_items(o, name);
        Py_ssize_t n = PyTuple_Size(items.get());
        Copies<T> out;
        out.items.reserve(static_cast<size_t>(n));
        Name item = name;
        item.or_none = false;
        for (Py_ssize_t i = 0; i < n; ++i) {
            item.item = i;
            out.items.push_back(
                Converter<Copy<T>>::from(PyTuple_GetItem(items.get(), i), item).value);
        }
        return out;
    }
};

// Python lists a class builds once and hands out again on every access, N slots. The owning
// value forwards `traverse` and `clear` to it and its class declares `.gc()`; the entry points
// that fill it are declared exclusive.
template <size_t N>
class ListCache {
  public:
    // The list of slot `Slot`, built by `build` (returning a new reference) on first use.
    template <size_t Slot, class Build>
    PyObject* get(Build&& build) {
        static_assert(Slot < N, "no such slot in this cache");
        if (!slots_[Slot]) {
            Ref list = Ref::checked(build());
            if (!slots_[Slot]) slots_[Slot] = std::move(list);
        }
        return slots_[Slot].new_ref();
    }
    int traverse(visitproc visit, void* arg) const {
        for (const Ref& r : slots_) Py_VISIT(r.get());
        return 0;
    }
    void clear() noexcept {
        for (Ref& r : slots_) r = Ref();
    }

  private:
    std::array<Ref, N> slots_;
};

// ---- Releasing the interpreter lock ------------------------------------------------------------

// What may cross `without_gil`: values owned by native code. Pointers, references and views
// (which could point into Python objects), Python references and the frame's argument views are
// refused, as is any value that holds Python references (see HoldsPython).
template <class T>
struct is_native : std::bool_constant<!std::is_pointer_v<T> && !std::is_reference_v<T> &&
                                      !std::is_member_pointer_v<T> && !HoldsPython<T>> {};
template <>
struct is_native<void> : std::true_type {};
template <>
struct is_native<Ref> : std::false_type {};
template <>
struct is_native<Args> : std::false_type {};
template <>
struct is_native<Sequence> : std::false_type {};
template <>
struct is_native<Bytes> : std::false_type {};
template <>
struct is_native<std::string_view> : std::false_type {};
template <class T>
struct is_native<Instance<T>> : std::false_type {};
template <class T>
struct is_native<Object<T>> : std::false_type {};
template <class T, size_t N>
struct is_native<std::span<T, N>> : std::false_type {};
template <class T>
struct is_native<std::reference_wrapper<T>> : std::false_type {};
template <class T>
struct is_native<Copy<T>> : is_native<T> {};
template <class T>
struct is_native<Copies<T>> : is_native<T> {};
template <class T, class A>
struct is_native<std::vector<T, A>> : is_native<T> {};
template <class T, size_t N>
struct is_native<std::array<T, N>> : is_native<T> {};
template <class T>
struct is_native<std::optional<T>> : is_native<T> {};
template <class A, class B>
struct is_native<std::pair<A, B>> : std::conjunction<is_native<A>, is_native<B>> {};
template <class... T>
struct is_native<std::tuple<T...>> : std::conjunction<is_native<T>...> {};
template <class T, class E>
struct is_native<std::expected<T, E>> : std::conjunction<is_native<T>, is_native<E>> {};
template <class T>
inline constexpr bool is_native_v = is_native<std::remove_cv_t<T>>::value;

// Gives the interpreter lock up for its lifetime. Only `without_gil` uses it.
class ReleasedLock {
  public:
    ReleasedLock() noexcept : state_(PyEval_SaveThread()) {}
    ~ReleasedLock() { PyEval_RestoreThread(state_); }
    ReleasedLock(const ReleasedLock&) = delete;
    ReleasedLock& operator=(const ReleasedLock&) = delete;

  private:
    PyThreadState* state_;
};

// Runs `fn(args...)` without the interpreter lock and returns its result once the lock is held
// again. `fn` captures nothing (a captureless lambda or a function), every argument is moved in
// by value and both they and the result must be native (is_native): no Python object, and no
// view of one, can be reached while the lock is given up. The lock is taken back before the
// result or an exception leaves, so failures are raised as Python errors by the caller as usual.
namespace detail {
template <class F, class... A>
auto run_without_gil(F fn, A... args) {
    ReleasedLock released;
    return fn(std::move(args)...);
}
}  // namespace detail

// The arguments are taken by reference and checked before any is copied, so that a refused type
// that cannot be copied either (Args) still gets the message below.
template <class F, class... A>
auto without_gil(F fn, A&&... args) {
    static_assert(std::is_empty_v<F> ||
                      (std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>),
                  "without_gil takes a captureless lambda or a function; pass data as arguments");
    constexpr bool native_arguments = (is_native_v<std::decay_t<A>> && ...);
    static_assert(native_arguments,
                  "only native values may cross without_gil: no PyObject*, Ref, Args, instances, "
                  "pointers or views");
    if constexpr (native_arguments) {
        using R = std::invoke_result_t<F, std::decay_t<A>&&...>;
        static_assert(is_native_v<R>, "without_gil must return a native value");
        return detail::run_without_gil(fn, std::decay_t<A>(std::forward<A>(args))...);
    }
}

// ---- Repr --------------------------------------------------------------------------------------

// Builds a repr of the form Name(key=value, ...).
class Repr {
  public:
    explicit Repr(std::string_view class_name);
    Repr& text(std::string_view key, std::string_view value);
    Repr& opt_text(std::string_view key, const velora_core::OptText& value);
    Repr& opt_text(std::string_view key, const std::optional<std::string>& value);
    Repr& number(std::string_view key, double value);
    // Some(51.5) or None.
    Repr& opt_number(std::string_view key, std::optional<double> value);
    Repr& integer(std::string_view key, unsigned long long value);
    Repr& date(std::string_view key, velora_core::Date value);
    // true or false, lower case.
    Repr& boolean(std::string_view key, bool value);
    // A bare name, unquoted: an enumeration value such as Strict or NorthernIreland.
    Repr& name(std::string_view key, std::string_view value);
    std::string finish();

  private:
    void key(std::string_view k);
    std::string out_;
    bool first_ = true;
};
// Quoted form of a text: double quotes, \" \\ \t \r \n, other control characters as \u{hex}.
void append_quoted(std::string& out, std::string_view text);

// ---- Class declaration -------------------------------------------------------------------------

// A method name given as a template argument, so that each entry point carries its own name.
template <size_t N>
struct FixedName {
    char text[N];
    constexpr FixedName(const char (&s)[N]) { std::copy_n(s, N, text); }
};

namespace detail {
struct TypeParts {
    std::string name;  // class name without module
    std::string doc;   // full docstring, text signature included
    std::vector<PyType_Slot> slots;
    std::vector<PyMethodDef> methods;
    std::vector<PyGetSetDef> getset;
    bool gc = false;
};
// Creates the type, sets it as a module attribute and appends its name to __all__.
PyTypeObject* add_type(PyObject* module, TypeParts& parts, int basicsize);
PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*);
// Refuses a docstring that does not start with the method's text signature.
void check_method_doc(const char* name, const char* doc);

template <class F>
struct setter_traits : setter_traits<decltype(&F::operator())> {};
template <class C, class R, class T, class V>
struct setter_traits<R (C::*)(T&, V) const> {
    using value = std::remove_cvref_t<V>;
};
}  // namespace detail

template <class T>
class ClassDef {
  public:
    using Getter = PyObject* (*)(T&);
    using Setter = void (*)(T&, PyObject*, const char* name);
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
    // A read-only attribute. G: a captureless callable PyObject* (const T&) or PyObject* (T&)
    // returning a new reference. Exclusive access for getters that fill a cache.
    template <Access A = Access::shared, class G>
    ClassDef& property(const char* name, G, const char* doc = nullptr) {
        return property_impl(name, &call_getter<G>, nullptr, A, doc);
    }
    // A settable attribute. S: a captureless callable void (T&, V) for a converted type V (for
    // example std::optional<std::string>: str or None). A value of another type raises TypeError
    // naming the attribute; deleting it raises AttributeError "can't delete attribute".
    template <class G, class S>
    ClassDef& setter(const char* name, G, S, const char* doc = nullptr) {
        return property_impl(name, &call_getter<G>, &call_setter<S>, Access::shared, doc);
    }
    // Fn: PyObject* (T& self, const Args& args). `doc` is the full docstring, starting with the
    // text signature "name($self, ...)".
    template <FixedName Name, auto Fn, Access A = Access::shared>
    ClassDef& method(const char* doc) {
        detail::check_method_doc(Name.text, doc);
        parts_.methods.push_back({Name.text,
                                  reinterpret_cast<PyCFunction>(
                                      reinterpret_cast<void (*)()>(&method_entry<Name, Fn, A>)),
                                  METH_FASTCALL | METH_KEYWORDS, doc});
        return *this;
    }
    // Fn: PyObject* (const Args& args).
    template <FixedName Name, auto Fn>
    ClassDef& static_method(const char* doc) {
        detail::check_method_doc(Name.text, doc);
        parts_.methods.push_back(
            {Name.text,
             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&static_entry<Name, Fn>)),
             METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc});
        return *this;
    }
    // len(obj). L: a captureless callable size_t (const T&).
    template <class L>
    ClassDef& len(L) {
        parts_.slots.push_back({Py_mp_length, reinterpret_cast<void*>(&len_entry<L>)});
        return *this;
    }
    ClassDef& repr(ReprFn fn) {
        repr_ = fn;
        return *this;
    }
    // The value holds Python references (a ListCache, say): the class takes part in garbage
    // collection through T's traverse() and clear().
    ClassDef& gc() {
        static_assert(HoldsPython<T>,
                      "gc() needs int traverse(visitproc, void*) const and "
                      "void clear() noexcept on the value");
        if constexpr (HoldsPython<T>) {
            parts_.gc = true;
            parts_.slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(&traverse_entry)});
            parts_.slots.push_back({Py_tp_clear, reinterpret_cast<void*>(&clear_entry)});
        }
        return *this;
    }

    void add_to(PyObject* module) {
        if constexpr (HoldsPython<T>) {
            // A value holding Python references without taking part in garbage collection leaks
            // every cycle through it.
            if (!parts_.gc)
                throw std::logic_error(parts_.name +
                                       " holds Python references: "
                                       "declare .gc()");
        }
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
    static void call_setter(T& v, PyObject* value, const char* name) {
        using V = typename detail::setter_traits<S>::value;
        S{}(v, Converter<V>::from(value, Name(name, "attribute")));
    }
    struct Accessor {
        const char* name;
        Getter get;
        Setter set;
        Access access;
    };
    ClassDef& property_impl(const char* name, Getter g, Setter s, Access access, const char* doc) {
        auto* acc = new Accessor{name, g, s, access};  // lives as long as the type: the process
        parts_.getset.push_back({name, &get_entry, s ? &set_entry : nullptr, doc, acc});
        return *this;
    }

    static void dealloc(PyObject* self) {
        PyTypeObject* type = Py_TYPE(self);
        if constexpr (HoldsPython<T>) PyObject_GC_UnTrack(self);
        value_of<T>(self).~T();
        auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
        free_fn(self);
        Ref::steal(reinterpret_cast<PyObject*>(type));  // instances of heap types own their type
    }
    static int traverse_entry(PyObject* self, visitproc visit, void* arg) {
        Py_VISIT(reinterpret_cast<PyObject*>(Py_TYPE(self)));  // instances own their heap type
        if constexpr (HoldsPython<T>) return std::as_const(value_of<T>(self)).traverse(visit, arg);
        return 0;
    }
    static int clear_entry(PyObject* self) {
        if constexpr (HoldsPython<T>) value_of<T>(self).clear();
        return 0;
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
        return guarded<PyObject*>(
            [&] {
                Borrow b(borrow_of<T>(self), Access::shared);
                return to_py(hooks_repr(value_of<T>(self)));
            },
            nullptr);
    }
    template <class L>
    static Py_ssize_t len_entry(PyObject* self) {
        return guarded<Py_ssize_t>(
            [&] {
                Borrow b(borrow_of<T>(self), Access::shared);
                return static_cast<Py_ssize_t>(L{}(std::as_const(value_of<T>(self))));
            },
            -1);
    }
    static PyObject* get_entry(PyObject* self, void* closure) {
        auto* acc = static_cast<Accessor*>(closure);
        return guarded<PyObject*>(
            [&] {
                Borrow b(borrow_of<T>(self), acc->access);
                return acc->get(value_of<T>(self));
            },
            nullptr);
    }
    static int set_entry(PyObject* self, PyObject* value, void* closure) {
        auto* acc = static_cast<Accessor*>(closure);
        if (!value) {
            PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
            return -1;
        }
        return guarded<int>(
            [&] {
                Borrow b(borrow_of<T>(self), Access::exclusive);
                acc->set(value_of<T>(self), value, acc->name);
                return 0;
            },
            -1);
    }
    template <FixedName Name, auto Fn, Access A>
    static PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
        return guarded<PyObject*>(
            [&] {
                Borrow b(borrow_of<T>(self), A);
                return Fn(value_of<T>(self), Args(Name.text, args, nargs, kwnames));
            },
            nullptr);
    }
    template <FixedName Name, auto Fn>
    static PyObject* static_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
        return guarded<PyObject*>([&] { return Fn(Args(Name.text, args, nargs, kwnames)); },
                                  nullptr);
    }
    static inline Constructor hooks_constructor = nullptr;
    static inline ReprFn hooks_repr = nullptr;

    detail::TypeParts parts_;
    std::string doc_;
    std::string signature_;
    Constructor constructor_ = nullptr;
    ReprFn repr_ = nullptr;
};

}  // namespace velora_py
