#pragma once
// The native value of the Python class GtfsFeed, for other classes that hand out or take feeds.
#include "core/records.hpp"
#include "python/frame.hpp"

namespace velora_py {

struct GtfsFeedValue {
    velora_core::VeloraFeed feed;
    // The Python lists built on first access, one per list property; the feed never changes, so
    // a filled slot never goes stale.
    ListCache<8> lists;

    int traverse(visitproc visit, void* arg) const { return lists.traverse(visit, arg); }
    void clear() noexcept { lists.clear(); }
};

// A new GtfsFeed object owning `feed`, with empty caches.
inline PyObject* wrap_feed(velora_core::VeloraFeed feed) {
    return wrap<GtfsFeedValue>(GtfsFeedValue{std::move(feed), {}});
}

}  // namespace velora_py
