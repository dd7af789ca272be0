// The execution stack of a queue manager, failing every packet at once, and shutdown.
#include <array>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include <boost/thread/lock_guard.hpp>

#include "common/Log.hpp"
#include "foundation/core/diag/Terminate.hpp"
#include "nvutil/cmddistributor/IIP.hpp"
#include "queue/DefaultTzk.hpp"
#include "queue/QueueEntry.hpp"
#include "services/sysq/Sysq.hpp"
#include "tzk/RuntimeExceptionFactory.hpp"

namespace tzk {

namespace {

// A packet that fails to take its answer is logged and passed over; the others are still told.
// Called from a catch handler.
void logAnswerFailure(char const* what, IDType const& id) noexcept {
    try {
        std::string reason = "unknown exception";
        try {
            throw;
        } catch (std::exception const& e) {
            reason = e.what();
        } catch (...) {
        }
        logRecord(defaultTzkLogger(), logLevel::info, what, " failed for ", id, ": ", reason);
    } catch (...) {
    }
}
}  // namespace

boost::shared_ptr<IntermediatePacketInfo> DefaultTzk::getActivePacket() {
    Lock lock(mutex_);
    if (executionStack_.empty()) return {};
    return packetOf(executionStack_.back());
}

TzkStreamID DefaultTzk::getActiveStreamID() {
    Lock lock(mutex_);
    if (!executionStack_.empty()) {
        if (auto const& packet = packetOf(executionStack_.back())) {
            if (auto const& iip = packet->getIIP()) return iip->getStreamID();
        }
    }
    return cmddistributor::TZK_STREAM_ANY;
}

bool DefaultTzk::isRunning(IDType const& id) {
    Lock lock(mutex_);
    if (executionStack_.empty()) return false;
    auto const& packet = packetOf(executionStack_.back());
    return packet && packet->getID() == id;
}

bool DefaultTzk::isCurrentPacketInterrupted() {
    Lock lock(mutex_);
    if (executionStack_.empty()) return false;
    auto const& packet = packetOf(executionStack_.back());
    return packet && packet->isInterrupted();
}

void DefaultTzk::addNestedPacket(boost::shared_ptr<IntermediatePacketInfo> packet) {
    if (auto active = getActivePacket()) active->setNestedPacket(std::move(packet));
}

void DefaultTzk::removeNestedPacket() {
    if (auto active = getActivePacket()) active->unsetNestedPacket();
}

void DefaultTzk::flushActive() {
    Lock lock(mutex_);
    if (executionStack_.empty()) {
        if (fl_diag_terminate()) {
            foundation::core::diag::terminate("!executionStack_.empty()", "tzk/DefaultTzk", 2342,
                                              "void __cdecl tzk::DefaultTzk::flushActive(void)");
        }
        return;
    }
    executionStack_.pop_back();
}

foundation::crash_handling::LongAnnotation& DefaultTzk::getCrashAnnotation() {
    return crashAnnotation_;
}

bool DefaultTzk::waitForQueueLock() {
    Lock lock(mutex_);
    return true;
}

void DefaultTzk::flushQueued(inExecutionStatus status) {
    boost::optional<cmddistributor::RuntimeException> const error =
        createRuntimeException(status, false);
    std::vector<TzkQueueEntry> executing;
    PacketQueue queued;
    {
        Lock lock(mutex_);
        executing.swap(executionStack_);
        queued.swap(queue_);
        for (auto& count : packetTypeCounts_) count.exchange(0);
        namedPacketCounts_.clear();
    }
    // Each packet is answered on its own: one that fails to report does not leave the others
    // unanswered.
    for (auto it = executing.rbegin(); it != executing.rend(); ++it) {
        if (auto const& packet = packetOf(*it)) {
            try {
                packet->reportResult(error, WhenToDequeue::DEQUEUE_NONE);
            } catch (...) {
                logAnswerFailure("reportResult", packet->getID());
            }
        }
    }
    for (auto const& entry : queued) {
        if (auto const& packet = packetOf(entry)) {
            try {
                packet->sendDiscarded();
            } catch (...) {
                logAnswerFailure("sendDiscarded", packet->getID());
            }
        }
    }
}

void DefaultTzk::shutdown() {
    TZK_LOG_SCOPE(defaultTzkLogger());
    bool first = false;
    std::array<services::system_events::PpeDispatchHook const*, 2> hooks{};
    try {
        {
            Lock lock(mutex_);
            first = !shutdown_;
            shutdown_ = true;
            if (first) {
                hooks.swap(pendingEventsHooks_);
                for (auto const& entry : executionStack_)
                    if (auto const& packet = packetOf(entry)) packet->discard();
                for (auto const& entry : queue_)
                    if (auto const& packet = packetOf(entry)) packet->discard();
            }
        }
        if (first) {
            this->flushQueued(inExecutionStatus{4});
            // A waiter for packets learns that none will come.
            requestWakeup();
        }
    } catch (...) {
    }
    // No time-out reaches the manager any more, and none still holds it once this returns: a
    // callback on the scheduler's thread never ends the manager after its context has ended.
    // Every call closes it, so that none returns while a callback is still inside.
    try {
        timeoutGate_->close();
    } catch (...) {
    }
    if (!first) return;
    // The hooks act on whatever manager is current, and a manager that is shut down runs
    // nothing: its own leave the host, so that the host's list does not grow with every
    // manager made. A dispatch that runs one now keeps it until it returns.
    for (auto const* hook : hooks) {
        try {
            if (hook) sysq::removeProcessPendingEventsHook(hook);
        } catch (...) {
        }
    }
    // The process-wide watch record of the manager's own event manager would keep both alive
    // for the life of the process.
    try {
        releaseResources(localEventMgr_);
    } catch (...) {
    }
}

}  // namespace tzk
