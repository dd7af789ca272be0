// The packet queue: slots in blocks in queue order, and its index by identifier.
#include "queue/PacketQueue.hpp"

#include <algorithm>
#include <stdexcept>

#include "queue/QueueEntry.hpp"
#include "tzk/PacketInfo.hpp"

namespace tzk {

namespace {

// The links of the runs of tombstones are distances of 30 bits.
constexpr int64_t mostSlots = int64_t{1} << 29;
// The index an emptied queue keeps for its next entries; a larger one is given back. The same
// for the chains.
constexpr size_t keptIndex = 16384;

}  // namespace

PacketQueue::const_iterator& PacketQueue::const_iterator::operator++() noexcept {
    int64_t const next = seq_ + 1;
    if (next == owner_->back_) {
        seq_ = endSeq;
    } else {
        // A tombstone after an entry starts a run, and knows where the run ends.
        seq_ = owner_->isTombstone(next) ? owner_->otherEndOf(next) + 1 : next;
    }
    return *this;
}

PacketQueue::const_iterator& PacketQueue::const_iterator::operator--() noexcept {
    int64_t const previous = (seq_ == endSeq ? owner_->back_ : seq_) - 1;
    // A tombstone before an entry ends a run, and knows where the run starts.
    seq_ = owner_->isTombstone(previous) ? owner_->otherEndOf(previous) - 1 : previous;
    return *this;
}

IDType PacketQueue::idAt(int64_t seq) const noexcept {
    return packetOf(entryAt(seq))->getID();
}

void PacketQueue::push(WhenToDequeue mode, boost::shared_ptr<IntermediatePacketInfo>& packet,
                       std::u16string& name, std::u16string& coalescerName,
                       std::shared_ptr<cmddistributor::CoalesceableData>& data, bool atFront) {
    if (!hasRoom(atFront)) makeRoom(atFront);
    // Nothing below fails. An empty queue has front_ == back_, so either end serves; the slot is
    // outside the indexed ones, which leave the ends of the slots in use to the entries that the
    // next look-up indexes.
    int64_t const seq = atFront ? front_ - 1 : back_;
    entryAt(seq) = std::forward_as_tuple(mode, std::move(packet), std::move(name),
                                         std::move(coalescerName), std::move(data));
    markAt(seq).use = unindexed;
    if (atFront) {
        front_ = seq;
    } else {
        back_ = seq + 1;
    }
    ++size_;
}

void PacketQueue::makeRoom(bool atFront) {
    int64_t used = back_ - front_;
    if (used >= mostSlots) throw std::length_error("The packet queue is full");
    // Every tombstone compacted away was made by a removal, and a quarter of the slots in use
    // are: each removal pays for a few moves.
    if (used > static_cast<int64_t>(size_) && 4 * (used - static_cast<int64_t>(size_)) >= used) {
        compact();
        if (hasRoom(atFront)) return;
        used = back_ - front_;
    }
    auto const blocksInUse =
        static_cast<size_t>(used ? blockOf(back_ - 1) - blockOf(front_) + 1 : 0);
    if (blocksInUse == blocks_.size()) {
        size_t const count = blocks_.empty() ? 4 : 2 * blocks_.size();
        std::vector<std::unique_ptr<Block>> grown(count);
        uint64_t const mask = count - 1;
        if (used) {
            for (int64_t block = blockOf(front_); block <= blockOf(back_ - 1); ++block)
                grown[static_cast<uint64_t>(block) & mask] = std::move(blockAt(block));
        }
        blocks_.swap(grown);
        blockMask_ = mask;
    }
    auto block = spareCount_ ? std::move(spares_[--spareCount_]) : std::make_unique<Block>();
    blockAt(blockOf(atFront ? front_ - 1 : back_)) = std::move(block);
}

void PacketQueue::compact() noexcept {
    int64_t const oldBack = back_;
    // The entries move to the front in queue order, and the chains are laid again as they do. As
    // many links as before are made again: the cleared table holds them without growing, so
    // nothing here fails. Every head the index holds is at any time the slot of an entry of its
    // identifier: the head found for an entry is moved with it at once, and a head not yet
    // reached is in a slot not yet moved.
    chains_.clear();
    int64_t to = front_;
    // The indexed slots move with their entries (they are within those in use).
    int64_t newIndexFront = -1;
    int64_t newIndexBack = -1;
    for (int64_t from = front_; from != back_; ++from) {
        if (from == indexFront_) newIndexFront = to;
        if (from == indexBack_) newIndexBack = to;
        Mark& source = markAt(from);
        auto const use = source.use;
        if (use == tombstone) continue;
        Index::iterator head;
        if (use != unindexed) head = index_.find(idAt(from));
        if (from != to) {
            entryAt(to) = std::move(entryAt(from));
            markAt(to).use = use;
            source.use = tombstone;
        }
        if (use == alone) {
            head->seq = to;
        } else if (use == shared) {
            if (head->seq == from) {
                // The first of its identifier: its chain starts again.
                head->seq = to;
                markAt(to).use = alone;
            } else {
                makeLinks(to, head->seq);
                chain(to, head->seq);
            }
        }
        ++to;
    }
    back_ = to;
    indexFront_ = indexFront_ == oldBack ? to : newIndexFront;
    indexBack_ = indexBack_ == oldBack ? to : newIndexBack;
    release(blockOf(back_ - 1) + 1, blockOf(oldBack - 1));
}

void PacketQueue::release(int64_t first, int64_t last) noexcept {
    for (int64_t block = first; block <= last; ++block) {
        auto& given = blockAt(block);
        if (spareCount_ == spares_.size()) {
            given.reset();
        } else {
            spares_[spareCount_++] = std::move(given);
        }
    }
}

void PacketQueue::makeLinks(int64_t seq, int64_t first) {
    bool const firstAlone = markAt(first).use == alone;
    if (firstAlone) chains_.emplace(first, Links{first, first});
    try {
        chains_.emplace(seq, Links{seq, seq});
    } catch (...) {
        if (firstAlone) chains_.erase(first);
        throw;
    }
}

void PacketQueue::chain(int64_t seq, int64_t first) noexcept {
    markAt(first).use = shared;
    markAt(seq).use = shared;
    Links& head = chains_.find(first)->second;
    int64_t const last = head.previous;
    chains_.find(seq)->second = Links{last, first};
    chains_.find(last)->second.next = seq;
    head.previous = seq;
}

void PacketQueue::indexQueued() {
    // Those before the indexed slots, nearest first: each is the first of its identifier so far.
    while (indexFront_ > front_) {
        int64_t const seq = indexFront_ - 1;
        if (markAt(seq).use == unindexed) index(seq, true);
        indexFront_ = seq;
    }
    while (indexBack_ < back_) {
        int64_t const seq = indexBack_;
        if (markAt(seq).use == unindexed) index(seq, false);
        indexBack_ = seq + 1;
    }
}

void PacketQueue::index(int64_t seq, bool atFront) {
    // The index holds the entries of packets that are not markers.
    auto const& packet = packetOf(entryAt(seq));
    if (!packet || packet->isMarker()) return;
    if (!owner_) {
        auto owner = std::make_unique<Owner>(Owner{this});
        Index(0, HeadHash{owner.get()}, HeadEqual{owner.get()}).swap(index_);
        owner_ = std::move(owner);
    }
    auto const [head, added] = index_.insert(Head{seq});
    if (added) {
        markAt(seq).use = alone;
        return;
    }
    // Another entry of the identifier is indexed.
    makeLinks(seq, head->seq);
    chain(seq, head->seq);
    if (atFront) head->seq = seq;
}

void PacketQueue::clampIndexed() noexcept {
    indexFront_ = std::clamp(indexFront_, front_, back_);
    indexBack_ = std::clamp(indexBack_, indexFront_, back_);
}

void PacketQueue::unchain(int64_t seq) noexcept {
    auto const found = index_.find(idAt(seq));
    if (markAt(seq).use == alone) {
        index_.erase(found);
        return;
    }
    auto const mine = chains_.find(seq);
    Links const links = mine->second;
    chains_.erase(mine);
    if (links.previous == links.next) {
        // One entry of the identifier is left: it is alone again.
        chains_.erase(links.next);
        markAt(links.next).use = alone;
        found->seq = links.next;
        return;
    }
    chains_.find(links.previous)->second.next = links.next;
    chains_.find(links.next)->second.previous = links.previous;
    if (found->seq == seq) found->seq = links.next;
}

void PacketQueue::bury(int64_t seq) noexcept {
    markAt(seq).use = tombstone;
    if (size_ == 0) {
        release(blockOf(seq), blockOf(seq));
        front_ = back_ = 0;
        indexFront_ = indexBack_ = 0;
        if (index_.bucket_count() > keptIndex)
            Index(0, index_.hash_function(), index_.key_eq()).swap(index_);
        if (chains_.bucket_count() > keptIndex) Chains().swap(chains_);
        return;
    }
    // At either end the slot leaves, with the run of tombstones beside it and the blocks that
    // no longer hold a slot in use.
    if (seq == front_) {
        int64_t const next = seq + 1;
        front_ = isTombstone(next) ? otherEndOf(next) + 1 : next;
        if (blockOf(front_) != blockOf(seq)) release(blockOf(seq), blockOf(front_) - 1);
        clampIndexed();
        return;
    }
    if (seq == back_ - 1) {
        int64_t const previous = seq - 1;
        back_ = isTombstone(previous) ? otherEndOf(previous) : seq;
        if (blockOf(back_ - 1) != blockOf(seq)) release(blockOf(back_ - 1) + 1, blockOf(seq));
        clampIndexed();
        return;
    }
    // Inside, the tombstone joins the runs on either side of it into one.
    int64_t const first = isTombstone(seq - 1) ? otherEndOf(seq - 1) : seq;
    int64_t const last = isTombstone(seq + 1) ? otherEndOf(seq + 1) : seq;
    markAt(first).toOtherEnd = static_cast<int32_t>(last - first);
    markAt(last).toOtherEnd = static_cast<int32_t>(first - last);
}

PacketQueue::const_iterator PacketQueue::find(IDType const& id) {
    indexQueued();
    auto const found = index_.find(id);
    return found == index_.end() ? end() : const_iterator(this, found->seq);
}

TzkQueueEntry PacketQueue::take(const_iterator position) noexcept {
    int64_t const seq = position.seq_;
    auto const use = markAt(seq).use;
    if (use == alone || use == shared) unchain(seq);
    // Assigned to an empty entry: a short string is assigned without the call that constructing
    // one from it makes to copy its buffer.
    TzkQueueEntry entry;
    entry = std::move(entryAt(seq));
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
    blocks_.swap(other.blocks_);
    std::swap(blockMask_, other.blockMask_);
    spares_.swap(other.spares_);
    std::swap(spareCount_, other.spareCount_);
    // Each index keeps its cell, which then names the queue that holds it.
    owner_.swap(other.owner_);
    if (owner_) owner_->queue = this;
    if (other.owner_) other.owner_->queue = &other;
    index_.swap(other.index_);
    chains_.swap(other.chains_);
    std::swap(front_, other.front_);
    std::swap(back_, other.back_);
    std::swap(indexFront_, other.indexFront_);
    std::swap(indexBack_, other.indexBack_);
    std::swap(size_, other.size_);
}

}  // namespace tzk
