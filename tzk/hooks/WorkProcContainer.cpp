/*
 * Keeps the procedures in one sorted vector and finds each position by binary search, so add,
 * remove and next all rely on the same ordering.
 */
#include "hooks/WorkProcContainer.hpp"

#include <algorithm>
#include <tuple>

namespace tzk {

namespace {

// Integers are compared because the built-in < on unrelated pointers has no specified result.
std::tuple<uint64_t, uint64_t> keyOf(WorkProc const& proc) {
    return {static_cast<uint64_t>(reinterpret_cast<uintptr_t>(proc.fn)),
            static_cast<uint64_t>(reinterpret_cast<uintptr_t>(proc.data))};
}

}  // namespace

bool operator<(WorkProc const& a, WorkProc const& b) {
    return keyOf(a) < keyOf(b);
}

bool WorkProcContainer::add(WorkProc proc) {
    auto const at = std::lower_bound(entries_.begin(), entries_.end(), proc);
    if (at != entries_.end() && *at == proc) return false;
    entries_.insert(at, proc);
    return true;
}

bool WorkProcContainer::remove(WorkProc proc) {
    auto const at = std::lower_bound(entries_.begin(), entries_.end(), proc);
    if (at == entries_.end() || !(*at == proc)) return false;
    entries_.erase(at);
    return true;
}

std::optional<WorkProc> WorkProcContainer::next(std::optional<WorkProc> const& after) const {
    // The entry in after need not be present any more: with keys 10, 20, 30 and 20 removed, the
    // search after 20 still finds 30.
    auto const at =
        after ? std::upper_bound(entries_.begin(), entries_.end(), *after) : entries_.begin();
    if (at == entries_.end()) return std::nullopt;
    return *at;
}

void WorkProcContainer::clear() {
    // Swapping with an empty temporary frees the memory, which vector::clear would keep as
    // capacity.
    std::vector<WorkProc>().swap(entries_);
}

}  // namespace tzk
