#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "tzk/Types.hpp"

namespace tzk {

// The packet queue of a queue manager: its entries in queue order, and an index from a packet's
// identifier to its entries, so that finding or removing one entry costs the same at any depth.
// Markers keep the null identifier and stand for no request, and are not indexed. Entries are
// read through constant iterators and leave only through take, erase, popBack and extract, which
// keep the index exact.
//
// The entries sit in slots, each at the place of its sequence number (falling at the front,
// rising at the back), in blocks that are taken as the queue grows and given up as it shrinks,
// the last two given up kept for the next; so queuing an entry allocates nothing once the queue
// has reached its depth. Beside its entries a block keeps one word per slot: what the slot holds
// and a link. An entry that leaves from inside the queue leaves a tombstone behind; a run of
// tombstones knows its two ends (each end links to the other), so iteration steps over it at
// once, and the tombstones are compacted away when the queue needs another block while they make
// up a quarter of it. The index is brought up to date by a look-up: it covers a run of slots,
// and the entries queued since the last look-up are at either end of it, outside; so an entry
// that leaves before anybody looks for one costs the index nothing. It holds, for each identifier,
// the sequence number of its first entry, and reads the identifier from the entry there; its hash
// and equality reach the slots through a cell that names the queue holding the index (swap
// re-points it). The entries of an identifier that several queued entries share (a follow-up
// command put in front, a requester reusing an identifier) form a circular chain in queue order, so
// that the first one's predecessor is the last one; their links are kept in a table of their own,
// so that the common entry, the only one of its identifier, pays for no chain.
//
// Iterators: removing an entry invalidates only the iterators to it; pushBack, pushFront and swap
// invalidate every iterator and reference.
//
// Threads: none of its own; the owning manager's mutex_ guards every use.
class PacketQueue {
  public:
    class const_iterator {
      public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = TzkQueueEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = TzkQueueEntry const*;
        using reference = TzkQueueEntry const&;

        const_iterator() = default;
        reference operator*() const noexcept;
        pointer operator->() const noexcept { return &**this; }
        const_iterator& operator++() noexcept;
        const_iterator& operator--() noexcept;
        const_iterator operator++(int) noexcept {
            auto const before = *this;
            ++*this;
            return before;
        }
        const_iterator operator--(int) noexcept {
            auto const before = *this;
            --*this;
            return before;
        }
        friend bool operator==(const_iterator const&, const_iterator const&) = default;

      private:
        friend class PacketQueue;
        const_iterator(PacketQueue const* owner, int64_t seq) noexcept : owner_(owner), seq_(seq) {}

        PacketQueue const* owner_ = nullptr;
        int64_t seq_ = 0;  // the sequence number of the entry; endSeq for the end
    };
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    PacketQueue() noexcept = default;
    PacketQueue(PacketQueue&& other) noexcept { swap(other); }
    PacketQueue& operator=(PacketQueue&& other) noexcept {
        PacketQueue(std::move(other)).swap(*this);
        return *this;
    }

    const_iterator begin() const noexcept { return {this, size_ ? front_ : endSeq}; }
    const_iterator end() const noexcept { return {this, endSeq}; }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    bool empty() const noexcept { return size_ == 0; }
    size_t size() const noexcept { return size_; }

    // Appends or prepends the entry made of the parts, which move into its slot; on a failure
    // the queue and the parts are as they were.
    void pushBack(WhenToDequeue mode, boost::shared_ptr<IntermediatePacketInfo>&& packet,
                  std::u16string&& name, std::u16string&& coalescerName,
                  std::shared_ptr<cmddistributor::CoalesceableData>&& data) {
        push(mode, packet, name, coalescerName, data, false);
    }
    void pushFront(WhenToDequeue mode, boost::shared_ptr<IntermediatePacketInfo>&& packet,
                   std::u16string&& name, std::u16string&& coalescerName,
                   std::shared_ptr<cmddistributor::CoalesceableData>&& data) {
        push(mode, packet, name, coalescerName, data, true);
    }
    // The same with the parts of an entry; on a failure the entry is as it was.
    void pushBack(TzkQueueEntry&& entry) {
        auto& [mode, packet, name, coalescerName, data] = entry;
        push(mode, packet, name, coalescerName, data, false);
    }
    void pushFront(TzkQueueEntry&& entry) {
        auto& [mode, packet, name, coalescerName, data] = entry;
        push(mode, packet, name, coalescerName, data, true);
    }
    // The first queued entry (in queue order) whose packet, not a marker, has the identifier;
    // end() when none is queued. It first indexes the entries queued since the last look-up; on a
    // failure the queue is as it was (they are indexed at the next one).
    const_iterator find(IDType const& id);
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
    static constexpr int64_t endSeq = INT64_MAX;
    static constexpr int blockShift = 6;
    static constexpr int64_t blockSize = int64_t{1} << blockShift;

    // What a slot holds: an entry moved out or never put there, an entry that the index does not
    // hold (a marker, or one queued outside the indexed slots), the only queued entry of its
    // identifier, or one of several.
    enum Use : uint32_t { tombstone, unindexed, alone, shared };
    // A slot's word. In a tombstone at either end of a run of tombstones, the distance to the
    // other end (0 for a run of one).
    struct Mark {
        int32_t toOtherEnd : 30 = 0;
        uint32_t use : 2 = tombstone;
    };
    struct Block {
        std::array<TzkQueueEntry, blockSize> entries;
        std::array<Mark, blockSize> marks;
    };
    // The sequence number of an identifier's first queued entry. The identifier is the one of the
    // entry there, so moving the head to another entry of the identifier keeps its place in the
    // index.
    struct Head {
        mutable int64_t seq;
    };
    // Names the queue that holds an index, for its hash and equality.
    struct Owner {
        PacketQueue const* queue;
    };
    struct HeadHash {
        using is_transparent = void;
        size_t operator()(IDType const& id) const noexcept { return std::hash<IDType>()(id); }
        size_t operator()(Head head) const noexcept {
            return (*this)(owner->queue->idAt(head.seq));
        }
        Owner const* owner = nullptr;
    };
    struct HeadEqual {
        using is_transparent = void;
        bool operator()(Head a, Head b) const noexcept { return idOf(a) == idOf(b); }
        bool operator()(IDType const& a, Head b) const noexcept { return a == idOf(b); }
        bool operator()(Head a, IDType const& b) const noexcept { return idOf(a) == b; }
        IDType idOf(Head head) const noexcept { return owner->queue->idAt(head.seq); }
        Owner const* owner = nullptr;
    };
    using Index = boost::unordered_flat_set<Head, HeadHash, HeadEqual>;
    // The previous and the next queued entry of a shared identifier, by sequence number.
    struct Links {
        int64_t previous;
        int64_t next;
    };
    using Chains = boost::unordered_flat_map<int64_t, Links>;

    static int64_t blockOf(int64_t seq) noexcept { return seq >> blockShift; }
    static size_t placeOf(int64_t seq) noexcept {
        return static_cast<size_t>(seq & (blockSize - 1));
    }
    std::unique_ptr<Block>& blockAt(int64_t block) noexcept {
        return blocks_[static_cast<uint64_t>(block) & blockMask_];
    }
    Block const& blockAt(int64_t block) const noexcept {
        return *blocks_[static_cast<uint64_t>(block) & blockMask_];
    }
    TzkQueueEntry const& entryAt(int64_t seq) const noexcept {
        return blockAt(blockOf(seq)).entries[placeOf(seq)];
    }
    TzkQueueEntry& entryAt(int64_t seq) noexcept {
        return blockAt(blockOf(seq))->entries[placeOf(seq)];
    }
    Mark const& markAt(int64_t seq) const noexcept {
        return blockAt(blockOf(seq)).marks[placeOf(seq)];
    }
    Mark& markAt(int64_t seq) noexcept { return blockAt(blockOf(seq))->marks[placeOf(seq)]; }
    // The identifier of the indexed entry at seq.
    IDType idAt(int64_t seq) const noexcept;
    // The other end of the run of tombstones that seq ends or starts.
    int64_t otherEndOf(int64_t seq) const noexcept { return seq + markAt(seq).toOtherEnd; }
    bool isTombstone(int64_t seq) const noexcept { return markAt(seq).use == tombstone; }

    // Moves the parts into the slot before the front or after the back, once it is ready.
    void push(WhenToDequeue mode, boost::shared_ptr<IntermediatePacketInfo>& packet,
              std::u16string& name, std::u16string& coalescerName,
              std::shared_ptr<cmddistributor::CoalesceableData>& data, bool atFront);
    // Whether the place before the front or after the back is in a block at hand.
    bool hasRoom(bool atFront) const noexcept {
        if (front_ == back_) return false;
        return ((atFront ? front_ : back_) & (blockSize - 1)) != 0;
    }
    // Makes the place before the front or after the back ready, which it is not (no room); on a
    // failure the queue is as it was.
    void makeRoom(bool atFront);
    void compact() noexcept;
    // Gives up the blocks first to last, whose slots are no longer in use.
    void release(int64_t first, int64_t last) noexcept;
    // Makes the links of the entry to be put at seq, whose identifier the entry at first has, and
    // those of first when it is alone; on a failure the chains are as they were.
    void makeLinks(int64_t seq, int64_t first);
    // Puts the entry at seq last in the chain of the entry at first; both have their links.
    void chain(int64_t seq, int64_t first) noexcept;
    // Puts the entries outside the indexed slots into the index, so that it covers every slot in
    // use; on a failure the entries indexed until then stay so.
    void indexQueued();
    // Puts the entry at seq, queued before or after the indexed slots, into the index, unless it
    // is a marker; on a failure the index and the chains are as they were.
    void index(int64_t seq, bool atFront);
    // Keeps the indexed slots within those in use, after either end has moved in.
    void clampIndexed() noexcept;
    // Takes the indexed entry at seq out of the index and its chain.
    void unchain(int64_t seq) noexcept;
    // Turns the entry at seq, already moved out, into a tombstone, or drops it at either end.
    void bury(int64_t seq) noexcept;

    // A ring of blocks, a power of two of them or none, the block of every slot in use at the
    // place of its number.
    std::vector<std::unique_ptr<Block>> blocks_;
    uint64_t blockMask_ = 0;
    // The last blocks given up, the first spareCount_ of them: two, so that a queue that fills
    // a block and a few slots of the next, then empties, makes and frees no block each time.
    std::array<std::unique_ptr<Block>, 2> spares_;
    size_t spareCount_ = 0;
    // Made with the hash and equality of the index when the first entry is indexed; names the
    // queue that holds the index.
    std::unique_ptr<Owner> owner_;
    Index index_;
    Chains chains_;  // the links of the entries whose use is shared, and of those only
    // The slots in use, entries and tombstones, are front_ up to, not including, back_; the first
    // and the last of them are entries.
    int64_t front_ = 0;
    int64_t back_ = 0;
    // The index holds every entry of a packet that is not a marker in the slots indexFront_ up
    // to, not including, indexBack_ (within those in use), and none outside them.
    int64_t indexFront_ = 0;
    int64_t indexBack_ = 0;
    size_t size_ = 0;  // the entries
};

inline PacketQueue::const_iterator::reference PacketQueue::const_iterator::operator*()
    const noexcept {
    return owner_->entryAt(seq_);
}

inline void swap(PacketQueue& a, PacketQueue& b) noexcept {
    a.swap(b);
}

}  // namespace tzk
