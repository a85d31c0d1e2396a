#pragma once

// Replaces the global allocation functions of the one program that includes
// this header (include it from exactly one translation unit) so that a test
// can see how much memory a call asked for: the largest single request, and
// the live and peak bytes between two points. Counts only what goes through
// operator new, which is every allocation of the library.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace quilvenor::testing {

struct AllocationCounters {
    std::atomic<std::size_t> largest_request{0};
    std::atomic<std::size_t> live{0};
    std::atomic<std::size_t> peak{0};
};

inline AllocationCounters& allocation_counters() noexcept {
    static AllocationCounters counters;
    return counters;
}

// The largest single request made while it is alive (on any thread).
class LargestAllocation {
public:
    LargestAllocation() noexcept { allocation_counters().largest_request.store(0); }
    [[nodiscard]] std::size_t bytes() const noexcept { return allocation_counters().largest_request.load(); }
};

// The most bytes held at once while it is alive, above what was held when it
// began. Frees of memory allocated before it began can make the live count
// drop below the start; the peak is measured from the start all the same.
class PeakAllocation {
public:
    PeakAllocation() noexcept : start_(allocation_counters().live.load()) {
        allocation_counters().peak.store(start_);
    }
    [[nodiscard]] std::size_t bytes() const noexcept {
        const std::size_t peak = allocation_counters().peak.load();
        return peak > start_ ? peak - start_ : 0;
    }

private:
    std::size_t start_;
};

namespace detail {

inline void record_request(std::size_t n) noexcept {
    auto& c = allocation_counters();
    std::size_t seen = c.largest_request.load(std::memory_order_relaxed);
    while (n > seen && !c.largest_request.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
}

inline void record_live(void* p) noexcept {
    auto& c = allocation_counters();
    const std::size_t now = c.live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t peak = c.peak.load(std::memory_order_relaxed);
    while (now > peak && !c.peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// Out of line, so that no caller sees malloc and operator delete meet.
[[gnu::noinline]] inline void* allocate(std::size_t n, std::size_t alignment) noexcept {
    record_request(n);
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(n == 0 ? 1 : n);
    } else if (posix_memalign(&p, alignment, n == 0 ? 1 : n) != 0) {
        p = nullptr;
    }
    if (p != nullptr) record_live(p);
    return p;
}

[[gnu::noinline]] inline void release(void* p) noexcept {
    if (p == nullptr) return;
    allocation_counters().live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace detail
}  // namespace quilvenor::testing

void* operator new(std::size_t n) {
    void* p = quilvenor::testing::detail::allocate(n, alignof(std::max_align_t));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, std::align_val_t a) {
    void* p = quilvenor::testing::detail::allocate(n, static_cast<std::size_t>(a));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n, std::align_val_t a) { return ::operator new(n, a); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return quilvenor::testing::detail::allocate(n, alignof(std::max_align_t));
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return quilvenor::testing::detail::allocate(n, alignof(std::max_align_t));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return quilvenor::testing::detail::allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return quilvenor::testing::detail::allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { quilvenor::testing::detail::release(p); }
void operator delete[](void* p) noexcept { quilvenor::testing::detail::release(p); }
void operator delete(void* p, std::size_t) noexcept { quilvenor::testing::detail::release(p); }
void operator delete[](void* p, std::size_t) noexcept { quilvenor::testing::detail::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { quilvenor::testing::detail::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { quilvenor::testing::detail::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { quilvenor::testing::detail::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { quilvenor::testing::detail::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { quilvenor::testing::detail::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { quilvenor::testing::detail::release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    quilvenor::testing::detail::release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    quilvenor::testing::detail::release(p);
}
