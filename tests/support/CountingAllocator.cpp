#include "CountingAllocator.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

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

void counted(void* p) {
    auto const size = static_cast<int64_t>(malloc_usable_size(p));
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

void* allocate(std::size_t size) {
    if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) throw std::bad_alloc();
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (countingThread || countingAll.load(std::memory_order_relaxed)) counted(p);
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    if (countingThread || countingAll.load(std::memory_order_relaxed)) {
        auto const size = static_cast<int64_t>(malloc_usable_size(p));
        if (countingThread) threadLiveBytes -= size;
        if (countingAll.load(std::memory_order_relaxed))
            allCounts.liveBytes.fetch_sub(size, std::memory_order_relaxed);
    }
    std::free(p);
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
