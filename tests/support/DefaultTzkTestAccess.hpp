#pragma once

// A look at a queue manager's private state, for tests and fuzz targets.

#include <string>
#include <utility>
#include <vector>

#include "FakePacket.hpp"
#include "queue/DefaultTzk.hpp"
#include "queue/QueueEntry.hpp"

namespace tzk {

// The manager's private state, for tests.
struct DefaultTzkTestAccess {
    static void pushExecuting(DefaultTzk& tzk, TzkQueueEntry entry) {
        Lock lock(tzk.mutex_);
        tzk.executionStack_.push_back(std::move(entry));
    }
    // Appends an entry behind the manager's back, as if it had been queued before a shutdown.
    static void appendQueued(DefaultTzk& tzk, TzkQueueEntry entry) {
        Lock lock(tzk.mutex_);
        tzk.incrementPacketTypeCount(modeOf(entry));
        tzk.queue_.push_back(std::move(entry));
    }
    static size_t executingCount(DefaultTzk& tzk) {
        Lock lock(tzk.mutex_);
        return tzk.executionStack_.size();
    }
    // The modes and request numbers (first halves of the packets' identifiers) of the queued
    // entries, front first; an entry emptied by coalescing has no packet and the number 0.
    static std::vector<std::pair<WhenToDequeue, uint64_t>> queuedEntries(DefaultTzk& tzk) {
        Lock lock(tzk.mutex_);
        std::vector<std::pair<WhenToDequeue, uint64_t>> entries;
        for (auto const& entry : tzk.queue_) {
            auto const& packet = packetOf(entry);
            entries.emplace_back(modeOf(entry), packet ? packet->getID().first : 0);
        }
        return entries;
    }
    // The labels of the queued FakePackets, front first.
    static std::vector<std::string> queueLabels(DefaultTzk& tzk) {
        Lock lock(tzk.mutex_);
        std::vector<std::string> labels;
        for (auto const& entry : tzk.queue_) {
            auto const* fake = dynamic_cast<tzktest::FakePacket const*>(packetOf(entry).get());
            labels.push_back(fake ? fake->label() : std::string("?"));
        }
        return labels;
    }
    static size_t namedCount(DefaultTzk& tzk, std::u16string const& name) {
        Lock lock(tzk.mutex_);
        auto it = tzk.namedPacketCounts_.find(name);
        return it == tzk.namedPacketCounts_.end() ? 0 : it->second;
    }
    static size_t namedEntries(DefaultTzk& tzk) {
        Lock lock(tzk.mutex_);
        return tzk.namedPacketCounts_.size();
    }
    static size_t evalDepth(DefaultTzk const& tzk) { return tzk.evalFunctionStack_.size(); }
};

}  // namespace tzk
