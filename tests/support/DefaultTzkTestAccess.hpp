#pragma once

// A look at a queue manager's private state, for tests and fuzz targets.

#include <string>
#include <utility>
#include <vector>

#include <boost/thread/lock_guard.hpp>

#include "FakePacket.hpp"
#include "queue/DefaultTzk.hpp"

namespace tzk {

// The manager's private state, for tests.
struct DefaultTzkTestAccess {
    static void pushExecuting(DefaultTzk& tzk, TzkQueueEntry entry) {
        boost::lock_guard<boost::recursive_mutex> lock(tzk.mutex_);
        tzk.executionStack_.push_back(std::move(entry));
    }
    static size_t executingCount(DefaultTzk& tzk) {
        boost::lock_guard<boost::recursive_mutex> lock(tzk.mutex_);
        return tzk.executionStack_.size();
    }
    // The modes and request numbers (first halves of the packets' identifiers) of the queued
    // entries, front first; an entry emptied by coalescing has no packet and the number 0.
    static std::vector<std::pair<WhenToDequeue, uint64_t>> queuedEntries(DefaultTzk& tzk) {
        boost::lock_guard<boost::recursive_mutex> lock(tzk.mutex_);
        std::vector<std::pair<WhenToDequeue, uint64_t>> entries;
        for (auto const& entry : tzk.queue_) {
            auto const& packet = std::get<1>(entry);
            entries.emplace_back(std::get<0>(entry), packet ? packet->getID().first : 0);
        }
        return entries;
    }
    // The labels of the queued FakePackets, front first.
    static std::vector<std::string> queueLabels(DefaultTzk& tzk) {
        boost::lock_guard<boost::recursive_mutex> lock(tzk.mutex_);
        std::vector<std::string> labels;
        for (auto const& entry : tzk.queue_) {
            auto const* fake = dynamic_cast<tzktest::FakePacket const*>(std::get<1>(entry).get());
            labels.push_back(fake ? fake->label() : std::string("?"));
        }
        return labels;
    }
    static size_t namedCount(DefaultTzk& tzk, std::u16string const& name) {
        boost::lock_guard<boost::recursive_mutex> lock(tzk.mutex_);
        auto it = tzk.namedPacketCounts_.find(name);
        return it == tzk.namedPacketCounts_.end() ? 0 : it->second;
    }
    static size_t namedEntries(DefaultTzk& tzk) {
        boost::lock_guard<boost::recursive_mutex> lock(tzk.mutex_);
        return tzk.namedPacketCounts_.size();
    }
    static size_t evalDepth(DefaultTzk const& tzk) { return tzk.evalFunctionStack_.size(); }
};

}  // namespace tzk
