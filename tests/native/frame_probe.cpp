// A small extension module that exercises the binding frame's features one by one, built and
// imported by tests/test_frame.py. With PROBE_MISUSE=n defined it instead holds one misuse the
// frame must refuse at compile time.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "python/frame.hpp"

namespace velora_py {
namespace {

struct Item {
    std::string name;
};

struct Probe {
    std::vector<std::string> names;
    std::optional<std::string> label;
    std::optional<double> weight;
    ListCache<1> lists;
    int traverse(visitproc visit, void* arg) const { return lists.traverse(visit, arg); }
    void clear() noexcept { lists.clear(); }
};

#if defined(PROBE_MISUSE)
// Each of these must fail to compile.
void misuse(const Args& a, PyObject* o, Ref r, std::string_view v, Probe p) {
#if PROBE_MISUSE == 1  // an argument that may be left out without an optional type
    a.bind<std::optional<int>, int>({"a", "b"});
#elif PROBE_MISUSE == 2  // a Python object across the lock release
    without_gil([](PyObject*) { return 0; }, o);
#elif PROBE_MISUSE == 3
    without_gil([](Ref) { return 0; }, r);
#elif PROBE_MISUSE == 4  // a view that may point into a Python object
    without_gil([](std::string_view) { return 0; }, v);
#elif PROBE_MISUSE == 5  // data smuggled in by capture
    without_gil([&] { return v.size(); });
#elif PROBE_MISUSE == 6  // a value holding Python references
    without_gil([](Probe) { return 0; }, p);
#elif PROBE_MISUSE == 7  // a borrowed instance
    auto [inst] = a.bind<Instance<Item>>({"x"});
    without_gil([](Instance<Item>) { return 0; }, std::move(inst));
#elif PROBE_MISUSE == 8  // a Python result
    without_gil([] { return Ref(); });
#elif PROBE_MISUSE == 9
    without_gil([](const Args&) { return 0; }, a);
#elif PROBE_MISUSE == 10  // arguments that point into their own storage, copied
    Args copy = a;
#endif
    (void)a, (void)o, (void)r, (void)v, (void)p;
}
#endif

PyObject* strings(Probe&, const Args& a) {
    auto [items] = a.bind<std::vector<std::string>>({"items"});
    return to_py_str_list(items);
}

PyObject* mapping(Probe&, const Args& a) {
    auto [pairs] = a.bind<std::optional<StringPairs>>({"mapping"});
    if (!pairs) return none();
    return to_py_list(*pairs, [](const auto& p) {
        return Py_BuildValue("(s#s#)", p.first.data(), static_cast<Py_ssize_t>(p.first.size()),
                             p.second.data(), static_cast<Py_ssize_t>(p.second.size()));
    });
}

PyObject* copies(Probe&, const Args& a) {
    auto [items] = a.bind<Copies<Item>>({"items"});
    return to_py_list(items.items, [](const Item& i) { return to_py(i.name); });
}

PyObject* item_name(Probe&, const Args& a) {
    auto [item, copy] = a.bind<Instance<Item>, std::optional<Copy<Item>>>({"item", "copy"});
    return to_py(item.value->name + (copy ? "+" + copy->value.name : ""));
}

// Threads that have entered `total` with `meet` set.
std::atomic<int> arrived{0};

// The sum of `values`, computed without the interpreter lock; fails for a negative value, which
// is raised once the lock is back. With `meet`, also waits (up to 10 s) until `meet` threads are
// inside at once, which they can be only if the lock was given up, and says whether they were.
PyObject* total(Probe&, const Args& a) {
    auto [values, throw_inside, meet] =
        a.bind<std::vector<double>, std::optional<bool>, std::optional<int>>(
            {"values", "throw_inside", "meet"});
    auto result = without_gil(
        [](std::vector<double> v, bool fail,
           int meet) -> std::expected<std::pair<double, bool>, std::string> {
            if (fail) throw std::runtime_error("failed without the lock");
            double sum = 0;
            for (double x : v) {
                if (x < 0) return std::unexpected("negative value");
                sum += x;
            }
            bool met = true;
            if (meet > 0) {
                arrived.fetch_add(1);
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (arrived.load() < meet && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                met = arrived.load() >= meet;
            }
            return std::pair{sum, met};
        },
        std::move(values), throw_inside.value_or(false), meet.value_or(0));
    if (!result) raise(PyExc_ValueError, result.error());
    return Py_BuildValue("(dO)", result->first, result->second ? Py_True : Py_False);
}

PyObject* loads(Probe&, const Args& a) {
    auto [text] = a.bind<std::string_view>({"text"});
    return json_loads(text).release();
}

// Reads item 0 of `seq` while holding the object exclusively: a __getitem__ that comes back to
// the object meets the borrow.
PyObject* hold(Probe&, const Args& a) {
    auto [seq] = a.bind<Sequence>({"seq"});
    return seq.item(0).release();
}

PyObject* info(Probe& p, const Args& a) {
    a.none();
    return Dict()
        .set("names", to_py_uint(p.names.size()))
        .set("label", to_py(p.label))
        .set("weight", to_py(p.weight))
        .release();
}

PyObject* twin(Probe&, const Args& a) {
    a.none();
    return none();
}

PyMethodDef no_functions[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_frame_probe",
    "Binding frame probe.",
    -1,
    no_functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace velora_py

PyMODINIT_FUNC PyInit__frame_probe(void) {
    using namespace velora_py;
    return guarded<PyObject*>(
        [] {
            Ref m = Ref::checked(PyModule_Create(&module_def));
            ClassDef<Item>("Item", "An item.")
                .constructor("(name)",
                             [](const Args& a) {
                                 auto [name] = a.bind<std::string>({"name"});
                                 return Item{name};
                             })
                .add_to(m.get());
            ClassDef<Probe>("Probe", "A probe.")
                .constructor("(names=None)",
                             [](const Args& a) {
                                 auto [names] =
                                     a.bind<std::optional<std::vector<std::string>>>({"names"});
                                 Probe p;
                                 if (names) p.names = std::move(*names);
                                 return p;
                             })
                .method<"strings", &strings>("strings($self, items)\n--\n\nStrings.")
                .method<"mapping", &mapping>("mapping($self, mapping=None)\n--\n\nPairs.")
                .method<"copies", &copies>("copies($self, items)\n--\n\nCopies.")
                .method<"item_name", &item_name>("item_name($self, item, copy=None)\n--\n\nName.")
                .method<"total", &total>(
                    "total($self, values, throw_inside=None, meet=None)\n--\n\nSum.")
                .method<"loads", &loads>("loads($self, text)\n--\n\njson.loads.")
                .method<"hold", &hold, Access::exclusive>("hold($self, seq)\n--\n\nHold.")
                .method<"info", &info>("info($self)\n--\n\nInfo.")
                // One function under two names: each keeps its own name in messages.
                .method<"dup_a", &twin>("dup_a($self)\n--\n\nA.")
                .method<"dup_b", &twin>("dup_b($self)\n--\n\nB.")
                .property<Access::exclusive>(
                    "cached",
                    [](Probe& p) {
                        return p.lists.get<0>([&] { return to_py_str_list(p.names); });
                    })
                .setter(
                    "label", [](const Probe& p) { return to_py(p.label); },
                    [](Probe& p, std::optional<std::string> v) { p.label = std::move(v); })
                .setter(
                    "weight", [](const Probe& p) { return to_py(p.weight); },
                    [](Probe& p, std::optional<double> v) { p.weight = v; })
                .len([](const Probe& p) { return p.names.size(); })
                .gc()
                .repr([](const Probe& p) {
                    return Repr("Probe")
                        .boolean("empty", p.names.empty())
                        .name("kind", "Plain")
                        .opt_number("weight", p.weight)
                        .opt_text("label", p.label)
                        .finish();
                })
                .add_to(m.get());
            return m.release();
        },
        nullptr);
}
