#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tzk {

// One registered work procedure: a function and the data it is called with.
struct WorkProc {
    void (*fn)(void*) = nullptr;
    void* data = nullptr;

    // Calls the procedure once, in a log scope of the work-procedure logger.
    void execute() const;

    bool operator==(WorkProc const& other) const = default;
};

// By function address, then data address, both as unsigned 64-bit values.
bool operator<(WorkProc const& a, WorkProc const& b);

// The registered work procedures: sorted and free of duplicates. A pass walks it by value, not
// by position (`next` of the entry called last), so procedures may add and remove entries,
// themselves included, while a pass is under way: a removed entry is never reached again, an
// entry added behind the one running is reached in the same pass, one added before it in the
// next, and every look-up sees a sorted container.
//
// Threads: not synchronised; its owner keeps it on one thread.
class WorkProcContainer {
  public:
    // Inserts the procedure at its place; false when it is there already.
    bool add(WorkProc proc);
    // Erases the procedure; false when it is not there.
    bool remove(WorkProc proc);
    // The first entry after `after` in order, the first entry of all when `after` is empty.
    std::optional<WorkProc> next(std::optional<WorkProc> const& after) const;

    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    // Releases the storage.
    void clear();

  private:
    std::vector<WorkProc> entries_;
};

}  // namespace tzk
