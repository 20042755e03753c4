// The extension module `velora_parser._core`.
#include "python/classes.hpp"
#include "python/frame.hpp"

namespace {

// Single-phase initialisation (m_size -1): one module per process, not loaded into
// subinterpreters. The frame relies on it: type objects and imported Python functions
// (PythonFunction) are kept process-wide rather than in per-module state.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_core",
    "Velora data parser Python module.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Classes are added in this order, which is also the order of the module's __all__.
constexpr void (*kClassGroups[])(PyObject*) = {
    velora_py::add_model_classes,
    velora_py::add_gtfs_feed,
    velora_py::add_lazy_gtfs_feed,
    velora_py::add_txc_document,
    velora_py::add_documents,
    velora_py::add_conversion_classes,
    velora_py::add_schedule_classes,
    velora_py::add_schedule_checks,
    velora_py::add_arrow_table,
};

}  // namespace

PyMODINIT_FUNC PyInit__core(void) {
    using namespace velora_py;
    return guarded<PyObject*>(
        [] {
            Ref module = Ref::checked(PyModule_Create(&module_def));
            for (auto add : kClassGroups) add(module.get());
            return module.release();
        },
        nullptr);
}
