#pragma once
// An allocator whose every allocation is pages mapped for it alone and unmapped when freed, for
// large blocks that one thread fills and another frees while a load goes on: from malloc, such a
// block would come from the filling thread's heap (glibc raises its threshold for mapping once a
// mapped block is freed), and a freed one would stay held there instead of going back to the
// system.
#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace velora_core {

template <class T>
struct MappedAllocator {
    using value_type = T;
    MappedAllocator() noexcept = default;
    template <class U>
    MappedAllocator(const MappedAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        void* p = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept { ::munmap(p, n * sizeof(T)); }
    friend bool operator==(MappedAllocator, MappedAllocator) noexcept { return true; }
};

}  // namespace velora_core
