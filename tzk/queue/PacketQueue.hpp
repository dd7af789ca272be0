#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tzk/Types.hpp"

namespace tzk {

// The packet queue of a queue manager: its entries in queue order, and an index from a packet's
// identifier to its entries, so that finding or removing one entry costs the same at any depth.
// The entries never move while queued (a list), so the index holds their positions; markers
// keep the null identifier and stand for no request, and are not indexed. Entries are read
// through constant iterators and leave only through take, erase, popBack and extract, which keep
// the index exact.
//
// Threads: none of its own; the owning manager's mutex_ guards every use.
class PacketQueue {
  public:
    using Entries = std::list<TzkQueueEntry>;
    using const_iterator = Entries::const_iterator;
    using const_reverse_iterator = Entries::const_reverse_iterator;

    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    const_reverse_iterator rbegin() const noexcept { return entries_.rbegin(); }
    const_reverse_iterator rend() const noexcept { return entries_.rend(); }
    bool empty() const noexcept { return entries_.empty(); }
    size_t size() const noexcept { return entries_.size(); }

    // Appends or prepends an entry; on a failure the queue and the entry are as they were.
    void pushBack(TzkQueueEntry&& entry);
    void pushFront(TzkQueueEntry&& entry);
    // The first queued entry (in queue order) whose packet, not a marker, has the identifier;
    // end() when none is queued.
    const_iterator find(IDType const& id) const;
    // Removes the entry and hands it back.
    TzkQueueEntry take(const_iterator position) noexcept;
    // Removes the entry; the position after it.
    const_iterator erase(const_iterator position) noexcept;
    // Removes the last entry and hands it back. The queue is not empty.
    TzkQueueEntry popBack() noexcept;
    // Moves the entries that match out of the queue, in queue order, keeping the order of the
    // rest; on a failure the queue is as it was.
    std::vector<TzkQueueEntry> extract(std::function<bool(TzkQueueEntry const&)> const& match);
    void swap(PacketQueue& other) noexcept;

  private:
    // Where an indexed entry is; order ranks entries of one identifier in queue order.
    struct Slot {
        int64_t order;
        const_iterator position;
    };
    using Index = std::unordered_multimap<IDType, Slot>;

    // Indexes a just-queued entry; when that fails, moves it back into 'entry' and out of the
    // queue.
    void indexQueued(Entries::iterator position, int64_t order, TzkQueueEntry& entry);
    void unindex(const_iterator position) noexcept;

    Entries entries_;
    Index index_;
    // The rank of the next entry at the front (falling) and at the back (rising).
    int64_t frontOrder_ = -1;
    int64_t backOrder_ = 0;
};

}  // namespace tzk
