// Checks of the lazy feed's locking that Python cannot reach (Python callers hold the interpreter
// lock): many threads asking one feed for the same and for different files at once. Built and run
// by tests/test_lazy.py with the directory of a small feed as argument.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"
#include "gtfs/lazy.hpp"

using velora_gtfs::LazyFeed;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    auto opened = LazyFeed::from_path(argv[1]);
    expect(opened.has_value(), "feed opens");
    if (!opened) return check_exit("lazy checks");
    const LazyFeed& feed = *opened;

    // Every thread gets the one parsed list of stop times, while others count, parse other files
    // and materialize the whole feed.
    constexpr int kThreads = 8;
    std::vector<const void*> lists(kThreads);
    std::vector<uint64_t> counts(kThreads);
    // One byte per thread: the bits of a vector<bool> share bytes, which threads writing their
    // own entries at once would race on.
    std::vector<char> materialized(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            if (i % 2) counts[i] = feed.count<velora_core::StopTime>().value_or(0);
            if (i % 3 == 0) materialized[i] = feed.materialize().has_value();
            auto r = feed.shared<velora_core::StopTime>();
            lists[i] = r ? r->get() : nullptr;
            if (i % 2 == 0) counts[i] = feed.count<velora_core::StopTime>().value_or(0);
            (void)feed.count<velora_core::Shape>();
        });
    }
    for (auto& t : threads) t.join();
    std::set<const void*> distinct(lists.begin(), lists.end());
    expect(distinct.size() == 1 && *distinct.begin() != nullptr, "one list for every thread");
    for (int i = 0; i < kThreads; ++i) {
        expect_eq(counts[i], uint64_t(3), "count " + std::to_string(i));
        if (i % 3 == 0) expect(materialized[i], "materialize " + std::to_string(i));
    }
    auto copy = feed.list<velora_core::StopTime>();
    expect(copy && copy->size() == 3, "copy of the list");
    return check_exit("lazy checks");
}
