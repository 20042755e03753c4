#pragma once
// Work cut into numbered parts, made on several threads and used in order: the shape of writing a
// file or an archive entry whose pieces can be rendered and compressed independently.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/cores.hpp"
#include "core/interrupt.hpp"

namespace velora_core {

// The threads worth using here: one per core, at least one, and at most `cap`.
inline unsigned worker_threads(size_t parts, unsigned cap = 16) {
    return static_cast<unsigned>(std::clamp<size_t>(parts, 1, std::min(cap, available_cores())));
}

// Runs `make(i, t)` for every part i in [0, count) on `threads` threads (the caller's one among
// them; t in [0, threads) names the thread, for per-thread state), and `use(i, result)` for each
// result in order of i, one at a time: a part is used as soon as every part before it has been.
// They are claimed in order, so at most about one finished result per thread waits for its turn.
//
// `make` returns std::nullopt, or `use` false, to stop: no part is claimed after that, and false is
// returned once every thread has finished. The same happens when the calling thread's interrupt
// check (core/interrupt.hpp), asked before each part it claims, says to stop; the caller tells
// that case by `interrupt_requested()`. An exception thrown by either stops the work the same
// way and is rethrown here, on the calling thread, after every thread has been joined. Neither
// may touch the Python interpreter: they run on threads that do not hold it.
template <class Result, class Make, class Use>
bool ordered_parallel(size_t count, unsigned threads, Make&& make, Use&& use) {
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    // Guarded by `lock`: results waiting for their turn, the next part to use, the first error.
    std::vector<std::optional<Result>> done(count);
    size_t used = 0;
    bool failed = false;
    std::exception_ptr error;

    auto work = [&](unsigned t) {
        while (!stop.load(std::memory_order_relaxed)) {
            // Only the calling thread can have a check; it is asked outside the lock, since it
            // may run code of the caller's (a signal handler).
            if (t == 0 && interrupt_requested()) {
                std::lock_guard g(lock);
                failed = true;
                stop = true;
                return;
            }
            const size_t i = next.fetch_add(1);
            if (i >= count) return;
            try {
                std::optional<Result> r = make(i, t);
                std::lock_guard g(lock);
                if (!r || failed) {
                    failed = true;
                    stop = true;
                    return;
                }
                done[i] = std::move(r);
                for (; used < count && done[used]; ++used) {
                    const bool ok = use(used, std::move(*done[used]));
                    done[used].reset();
                    if (!ok) {
                        failed = true;
                        stop = true;
                        return;
                    }
                }
            } catch (...) {
                std::lock_guard g(lock);
                if (!error) error = std::current_exception();
                failed = true;
                stop = true;
                return;
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        try {
            helpers.reserve(threads);
            for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work, t);
        } catch (...) {
            // A thread that cannot be started leaves its share to the others.
        }
        work(0);
    }  // every helper is joined here
    if (error) std::rethrow_exception(error);
    return !failed;
}

}  // namespace velora_core
