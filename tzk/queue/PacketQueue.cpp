// The packet queue: a ring of slots in queue order, and its index by identifier.
#include "queue/PacketQueue.hpp"

#include "queue/QueueEntry.hpp"
#include "tzk/PacketInfo.hpp"

namespace tzk {

namespace {

// The ring a queue starts with, and the largest that an emptied queue keeps for its next
// entries; a larger one is given back.
constexpr size_t initialCapacity = 16;
constexpr size_t keptCapacity = 256;

// The packet of an entry that the index holds: a packet that is not a marker.
IntermediatePacketInfo const* indexedPacket(TzkQueueEntry const& entry) {
    auto const* packet = packetOf(entry).get();
    return packet && !packet->isMarker() ? packet : nullptr;
}

}  // namespace

PacketQueue::const_iterator::reference PacketQueue::const_iterator::operator*() const noexcept {
    return owner_->slot(seq_).entry;
}

PacketQueue::const_iterator& PacketQueue::const_iterator::operator++() noexcept {
    int64_t const next = seq_ + 1;
    if (next == owner_->back_) {
        seq_ = endSeq;
    } else {
        // A tombstone after an entry starts a run, and knows where the run ends.
        Slot const& slot = owner_->slot(next);
        seq_ = slot.use == Use::tombstone ? slot.next : next;
    }
    return *this;
}

PacketQueue::const_iterator& PacketQueue::const_iterator::operator--() noexcept {
    int64_t const previous = (seq_ == endSeq ? owner_->back_ : seq_) - 1;
    // A tombstone before an entry ends a run, and knows where the run starts.
    Slot const& slot = owner_->slot(previous);
    seq_ = slot.use == Use::tombstone ? slot.prev - 1 : previous;
    return *this;
}

void PacketQueue::pushBack(TzkQueueEntry&& entry) {
    push(std::move(entry), false);
}

void PacketQueue::pushFront(TzkQueueEntry&& entry) {
    push(std::move(entry), true);
}

void PacketQueue::push(TzkQueueEntry&& entry, bool atFront) {
    makeRoom();
    // An empty queue has front_ == back_, so either end serves.
    int64_t const seq = atFront ? front_ - 1 : back_;
    auto const* packet = indexedPacket(entry);
    Index::iterator head;
    if (packet) head = index_.try_emplace(packet->getID(), endSeq).first;
    // Nothing below fails.
    Slot& slot = this->slot(seq);
    slot.entry = std::move(entry);
    slot.use = packet ? Use::indexedEntry : Use::entry;
    if (packet) {
        chain(seq, head->second);
        if (atFront) head->second = seq;
    }
    if (atFront) {
        front_ = seq;
    } else {
        back_ = seq + 1;
    }
    ++size_;
}

void PacketQueue::makeRoom() {
    auto const used = static_cast<size_t>(back_ - front_);
    if (used < slots_.size()) return;
    if (used - size_ > size_) {
        compact();
    } else {
        regrow(slots_.empty() ? initialCapacity : 2 * slots_.size());
    }
}

void PacketQueue::regrow(size_t capacity) {
    std::vector<Slot> grown(capacity);
    uint64_t const mask = capacity - 1;
    // Every slot keeps its sequence number, so iterators stay good.
    for (int64_t seq = front_; seq != back_; ++seq)
        grown[static_cast<uint64_t>(seq) & mask] = std::move(slot(seq));
    slots_.swap(grown);
    mask_ = mask;
}

void PacketQueue::compact() noexcept {
    int64_t to = front_;
    for (int64_t from = front_; from != back_; ++from) {
        Slot& source = slot(from);
        if (source.use == Use::tombstone) continue;
        if (from != to) {
            Slot& target = slot(to);
            target.entry = std::move(source.entry);
            target.use = source.use;
            source.use = Use::tombstone;
        }
        ++to;
    }
    back_ = to;
    // The entries moved, so the chains are laid again in queue order.
    for (auto& [id, head] : index_) head = endSeq;
    for (int64_t seq = front_; seq != back_; ++seq) {
        Slot const& entry = slot(seq);
        if (entry.use == Use::indexedEntry)
            chain(seq, index_.find(packetOf(entry.entry)->getID())->second);
    }
}

void PacketQueue::chain(int64_t seq, int64_t& head) noexcept {
    Slot& added = slot(seq);
    if (head == endSeq) {
        head = seq;
        added.prev = seq;
        added.next = seq;
        return;
    }
    Slot& first = slot(head);
    int64_t const last = first.prev;
    added.prev = last;
    added.next = head;
    slot(last).next = seq;
    first.prev = seq;
}

void PacketQueue::unchain(int64_t seq) noexcept {
    Slot const& removed = slot(seq);
    auto const found = index_.find(packetOf(removed.entry)->getID());
    if (removed.next == seq) {
        index_.erase(found);
        return;
    }
    slot(removed.prev).next = removed.next;
    slot(removed.next).prev = removed.prev;
    if (found->second == seq) found->second = removed.next;
}

void PacketQueue::bury(int64_t seq) noexcept {
    slot(seq).use = Use::tombstone;
    if (size_ == 0) {
        front_ = back_ = 0;
        if (slots_.size() > keptCapacity) {
            std::vector<Slot>().swap(slots_);
            mask_ = 0;
            Index().swap(index_);
        }
        return;
    }
    // At either end the slot leaves the ring, and with it the run of tombstones beside it.
    if (seq == front_) {
        Slot const& next = slot(seq + 1);
        front_ = next.use == Use::tombstone ? next.next : seq + 1;
        return;
    }
    if (seq == back_ - 1) {
        Slot const& previous = slot(seq - 1);
        back_ = previous.use == Use::tombstone ? previous.prev : seq;
        return;
    }
    // Inside, the tombstone joins the runs on either side of it into one.
    Slot const& previous = slot(seq - 1);
    Slot const& next = slot(seq + 1);
    int64_t const first = previous.use == Use::tombstone ? previous.prev : seq;
    int64_t const after = next.use == Use::tombstone ? next.next : seq + 1;
    slot(first).next = after;
    slot(after - 1).prev = first;
}

PacketQueue::const_iterator PacketQueue::find(IDType const& id) const {
    auto const found = index_.find(id);
    return found == index_.end() ? end() : const_iterator(this, found->second);
}

TzkQueueEntry PacketQueue::take(const_iterator position) noexcept {
    int64_t const seq = position.seq_;
    Slot& slot = this->slot(seq);
    if (slot.use == Use::indexedEntry) unchain(seq);
    TzkQueueEntry entry = std::move(slot.entry);
    --size_;
    bury(seq);
    return entry;
}

PacketQueue::const_iterator PacketQueue::erase(const_iterator position) noexcept {
    auto const next = std::next(position);
    take(position);
    return next;
}

TzkQueueEntry PacketQueue::popBack() noexcept {
    return take(const_iterator(this, back_ - 1));
}

std::vector<TzkQueueEntry> PacketQueue::extract(
    std::function<bool(TzkQueueEntry const&)> const& match) {
    std::vector<TzkQueueEntry> taken;
    // The matches are found first and room is made for them, so that neither a throwing filter
    // nor a failed allocation leaves the queue changed.
    std::vector<int64_t> matches;
    for (auto it = begin(); it != end(); ++it) {
        if (match(*it)) matches.push_back(it.seq_);
    }
    taken.reserve(matches.size());
    for (auto const seq : matches) taken.push_back(take(const_iterator(this, seq)));
    return taken;
}

void PacketQueue::swap(PacketQueue& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(mask_, other.mask_);
    index_.swap(other.index_);
    std::swap(front_, other.front_);
    std::swap(back_, other.back_);
    std::swap(size_, other.size_);
}

}  // namespace tzk
