#pragma once

#include <cstdint>

// A counting global allocator for the tests and benchmarks that hold allocation rules. Linking
// CountingAllocator.cpp replaces the global operator new and delete with malloc and free that
// count while a counter is open, and fail where a test asks; otherwise they only forward. It
// replaces the thread-caching allocator's scalable_malloc and scalable_free, which the library
// makes a packet's objects with, the same way.
namespace tzktest {

struct AllocationCount {
    uint64_t allocations = 0;
    uint64_t bytes = 0;
    // Bytes allocated less bytes freed while counting (as the allocator sizes its blocks).
    int64_t liveBytes = 0;
};

// Counts the allocations made while it is open: on the opening thread only, or on every thread.
// Counters of one kind do not nest.
class AllocationCounter {
  public:
    enum class Threads { calling, all };
    explicit AllocationCounter(Threads threads = Threads::calling);
    ~AllocationCounter();
    AllocationCounter(AllocationCounter const&) = delete;
    AllocationCounter& operator=(AllocationCounter const&) = delete;

    // What was counted since the counter opened.
    AllocationCount count() const;

  private:
    Threads threads_;
};

// While it is open, the calling thread's allocation number 'index' (0: the next one) fails with
// std::bad_alloc, so that a test can make each allocation of a call fail in turn. Does not nest.
class AllocationFailure {
  public:
    explicit AllocationFailure(uint64_t index);
    ~AllocationFailure();
    AllocationFailure(AllocationFailure const&) = delete;
    AllocationFailure& operator=(AllocationFailure const&) = delete;
};

}  // namespace tzktest
