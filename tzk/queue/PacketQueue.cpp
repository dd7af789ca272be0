// The packet queue and its index by identifier.
#include "queue/PacketQueue.hpp"

#include <algorithm>
#include <iterator>

#include "queue/QueueEntry.hpp"
#include "tzk/PacketInfo.hpp"

namespace tzk {

namespace {

// The packet of an entry that the index holds: a packet that is not a marker.
IntermediatePacketInfo const* indexedPacket(TzkQueueEntry const& entry) {
    auto const* packet = packetOf(entry).get();
    return packet && !packet->isMarker() ? packet : nullptr;
}

}  // namespace

void PacketQueue::indexQueued(Entries::iterator position, int64_t order, TzkQueueEntry& entry) {
    auto const* packet = indexedPacket(*position);
    if (!packet) return;
    try {
        index_.emplace(packet->getID(), Slot{order, position});
    } catch (...) {
        entry = std::move(*position);
        entries_.erase(position);
        throw;
    }
}

void PacketQueue::unindex(const_iterator position) noexcept {
    auto const* packet = indexedPacket(*position);
    if (!packet) return;
    auto [first, last] = index_.equal_range(packet->getID());
    for (auto it = first; it != last; ++it) {
        if (it->second.position == position) {
            index_.erase(it);
            return;
        }
    }
}

void PacketQueue::pushBack(TzkQueueEntry&& entry) {
    entries_.push_back(std::move(entry));
    indexQueued(std::prev(entries_.end()), backOrder_, entry);
    ++backOrder_;
}

void PacketQueue::pushFront(TzkQueueEntry&& entry) {
    entries_.push_front(std::move(entry));
    indexQueued(entries_.begin(), frontOrder_, entry);
    --frontOrder_;
}

PacketQueue::const_iterator PacketQueue::find(IDType const& id) const {
    auto [first, last] = index_.equal_range(id);
    if (first == last) return entries_.end();
    auto const earliest = std::min_element(
        first, last, [](auto const& a, auto const& b) { return a.second.order < b.second.order; });
    return earliest->second.position;
}

TzkQueueEntry PacketQueue::take(const_iterator position) noexcept {
    unindex(position);
    // Erasing the empty range makes the position writable without a walk.
    auto const node = entries_.erase(position, position);
    TzkQueueEntry entry = std::move(*node);
    entries_.erase(node);
    return entry;
}

PacketQueue::const_iterator PacketQueue::erase(const_iterator position) noexcept {
    unindex(position);
    return entries_.erase(position);
}

TzkQueueEntry PacketQueue::popBack() noexcept {
    return take(std::prev(entries_.end()));
}

std::vector<TzkQueueEntry> PacketQueue::extract(
    std::function<bool(TzkQueueEntry const&)> const& match) {
    std::vector<TzkQueueEntry> taken;
    // The matches are found first and room is made for them, so that neither a throwing filter
    // nor a failed allocation leaves the queue changed.
    std::vector<const_iterator> matches;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        if (match(*it)) matches.push_back(it);
    }
    taken.reserve(matches.size());
    for (auto const position : matches) taken.push_back(take(position));
    return taken;
}

void PacketQueue::swap(PacketQueue& other) noexcept {
    entries_.swap(other.entries_);
    index_.swap(other.index_);
    std::swap(frontOrder_, other.frontOrder_);
    std::swap(backOrder_, other.backOrder_);
}

}  // namespace tzk
