#include "CountingAllocator.hpp"

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <oneapi/tbb/scalable_allocator.h>

namespace tzktest {
namespace {

struct Counts {
    std::atomic<uint64_t> allocations{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<int64_t> liveBytes{0};
};

// Plain data only: operator new runs before and after any constructor of this file.
Counts allCounts;
std::atomic<bool> countingAll{false};
thread_local bool countingThread = false;
thread_local uint64_t threadAllocations = 0;
thread_local uint64_t threadBytes = 0;
thread_local int64_t threadLiveBytes = 0;
// The number of allocations still to pass before the one that fails; negative: none fails.
thread_local int64_t allocationsBeforeFailure = -1;

bool counting() {
    return countingThread || countingAll.load(std::memory_order_relaxed);
}

// Whether the calling thread's next allocation is the one that a test asked to fail.
bool failsNow() {
    return allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0;
}

// Counts an allocation of 'size' bytes (as the allocator sizes its block).
void counted(int64_t size) {
    if (countingThread) {
        ++threadAllocations;
        threadBytes += static_cast<uint64_t>(size);
        threadLiveBytes += size;
    }
    if (countingAll.load(std::memory_order_relaxed)) {
        allCounts.allocations.fetch_add(1, std::memory_order_relaxed);
        allCounts.bytes.fetch_add(static_cast<uint64_t>(size), std::memory_order_relaxed);
        allCounts.liveBytes.fetch_add(size, std::memory_order_relaxed);
    }
}

// Counts the freeing of a block of 'size' bytes.
void uncounted(int64_t size) {
    if (countingThread) threadLiveBytes -= size;
    if (countingAll.load(std::memory_order_relaxed))
        allCounts.liveBytes.fetch_sub(size, std::memory_order_relaxed);
}

int64_t usableSize(void* p) {
    return static_cast<int64_t>(malloc_usable_size(p));
}

void* allocate(std::size_t size) {
    if (failsNow()) throw std::bad_alloc();
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (counting()) counted(usableSize(p));
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    if (counting()) uncounted(usableSize(p));
    std::free(p);
}

// The thread-caching allocator's own definition of a function that this file replaces.
template <class F>
F nextDefinition(char const* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using ScalableMalloc = void* (*)(size_t);
using ScalableFree = void (*)(void*);

// Named here, so that the allocator's library stays loaded, where the replaced functions find the
// definitions that they forward to.
int64_t scalableSize(void* p) {
    return static_cast<int64_t>(scalable_msize(p));
}

}  // namespace

AllocationCounter::AllocationCounter(Threads threads) : threads_(threads) {
    if (threads_ == Threads::calling) {
        threadAllocations = 0;
        threadBytes = 0;
        threadLiveBytes = 0;
        countingThread = true;
    } else {
        allCounts.allocations = 0;
        allCounts.bytes = 0;
        allCounts.liveBytes = 0;
        countingAll = true;
    }
}

AllocationCounter::~AllocationCounter() {
    if (threads_ == Threads::calling) {
        countingThread = false;
    } else {
        countingAll = false;
    }
}

AllocationFailure::AllocationFailure(uint64_t index) {
    allocationsBeforeFailure = static_cast<int64_t>(index);
}

AllocationFailure::~AllocationFailure() {
    allocationsBeforeFailure = -1;
}

AllocationCount AllocationCounter::count() const {
    if (threads_ == Threads::calling) return {threadAllocations, threadBytes, threadLiveBytes};
    return {allCounts.allocations.load(), allCounts.bytes.load(), allCounts.liveBytes.load()};
}

}  // namespace tzktest

// The thread-caching allocator's allocation and freeing, which the library uses for the objects
// of a packet, counted and failed like the global operator new and then forwarded to that
// allocator. Only a program that loads the allocator calls them.
extern "C" {
void* scalable_malloc(size_t size) {
    static tzktest::ScalableMalloc const next =
        tzktest::nextDefinition<tzktest::ScalableMalloc>("scalable_malloc");
    if (tzktest::failsNow()) return nullptr;
    void* p = next(size);
    if (p != nullptr && tzktest::counting()) tzktest::counted(tzktest::scalableSize(p));
    return p;
}

void scalable_free(void* p) {
    static tzktest::ScalableFree const next =
        tzktest::nextDefinition<tzktest::ScalableFree>("scalable_free");
    if (p == nullptr) return;
    if (tzktest::counting()) tzktest::uncounted(tzktest::scalableSize(p));
    next(p);
}
}

// The replaced global allocation functions. The aligned forms are left to the library, which
// pairs them with its own.
void* operator new(std::size_t size) {
    return tzktest::allocate(size);
}
void* operator new[](std::size_t size) {
    return tzktest::allocate(size);
}
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
    try {
        return tzktest::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
    try {
        return tzktest::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    tzktest::release(p);
}
void operator delete[](void* p) noexcept {
    tzktest::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    tzktest::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    tzktest::release(p);
}
void operator delete(void* p, std::nothrow_t const&) noexcept {
    tzktest::release(p);
}
void operator delete[](void* p, std::nothrow_t const&) noexcept {
    tzktest::release(p);
}
