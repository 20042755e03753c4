#pragma once
// The native value of the Python class GtfsFeed, for other classes that hand out or take feeds,
// and the building of the lists of records that the feed classes hand out.
#include <deque>
#include <string>

#include "core/records.hpp"
#include "gtfs/files.hpp"
#include "python/frame.hpp"

namespace velora_py {

struct GtfsFeedValue {
    velora_core::VeloraFeed feed;
    // The Python lists built on first access, one per file's list property, by the file's slot;
    // the feed never changes, so a filled slot never goes stale.
    ListCache<velora_gtfs::kFileCount> lists;

    int traverse(visitproc visit, void* arg) const { return lists.traverse(visit, arg); }
    void clear() noexcept { lists.clear(); }
};

// A new Python list holding one new object per record, each with a copy of its record. With
// millions of stop times the per-object cost is the allocation and the record copy (a few
// reference-count increments), nothing else.
template <class T>
PyObject* build_list(const std::vector<T>& items) {
    PyTypeObject* type = type_of<T>;
    Ref list = Ref::checked(PyList_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    if constexpr (std::is_same_v<T, velora_core::StopTime>) {
        // The stop times, by far the longest list, count the references of their repeating texts
        // in runs. Declared after the list, so that the owed references are added before a
        // failure releases the objects made so far; each copy is made only once its object is
        // allocated, right in it, so no copy is ever released before that (see RetainRun).
        velora_core::RetainRun trip, headsign;
        for (const T& item : items)
            PyList_SetItem(list.get(), i++, make_plain_object<T>(type, [&]() noexcept {
                               return velora_core::copy_in_runs(item, trip, headsign);
                           }));  // steals the object
    } else {
        for (const T& item : items)
            PyList_SetItem(list.get(), i++,
                           make_plain_object<T>(type, [&] { return item; }));  // steals it
    }
    return list.release();
}

// A docstring made at module set-up, kept for the life of the process (a type keeps a pointer to
// it). Set-up runs under the interpreter lock.
inline const char* lasting_text(std::string text) {
    static std::deque<std::string> texts;  // never moves its elements
    return texts.emplace_back(std::move(text)).c_str();
}

// The problems found while reading a feed, as a list of (file, line, code, message) tuples.
inline PyObject* warning_list(const std::vector<velora_core::ReadWarning>& warnings) {
    Ref list = Ref::checked(PyList_New(static_cast<Py_ssize_t>(warnings.size())));
    Py_ssize_t i = 0;
    for (const velora_core::ReadWarning& w : warnings) {
        Ref file = Ref::checked(to_py(w.file));
        Ref line = Ref::checked(to_py_uint(w.line));
        Ref code = Ref::checked(to_py(w.code));
        Ref message = Ref::checked(to_py(w.message));
        Ref t = Ref::checked(PyTuple_Pack(4, file.get(), line.get(), code.get(), message.get()));
        PyList_SetItem(list.get(), i++, t.release());  // steals the tuple
    }
    return list.release();
}

inline constexpr const char* kWarningsDoc =
    "Problems found while reading the feed that changed nothing read, as (file, line, code, "
    "message) tuples in the order found: a column GTFS requires that is missing "
    "(MISSING_COLUMN), a column name one edit or a case away from a GTFS column "
    "(MISTYPED_COLUMN), values that do not read as their column's kind, counted per file and "
    "column with the line of the first (INVALID_VALUE).";

// A new GtfsFeed object owning `feed`, with empty caches.
inline PyObject* wrap_feed(velora_core::VeloraFeed feed) {
    return wrap<GtfsFeedValue>(GtfsFeedValue{std::move(feed), {}});
}

}  // namespace velora_py
