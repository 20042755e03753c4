#pragma once
// How many threads the process may run on at once.
#include <sched.h>

#include <algorithm>
#include <thread>

namespace velora_core {

// The processors the process may run on (its CPU affinity), at least 1.
inline unsigned available_cores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace velora_core
