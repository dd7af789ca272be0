// Dequeue by dynamic name, the waits on the pending-events condition, and running one queued
// packet at once inside the active one.
#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>

#include <boost/thread/lock_guard.hpp>

#include "common/Log.hpp"
#include "dequeue/DequeueRules.hpp"
#include "dequeue/DequeueSupport.hpp"
#include "foundation/msg_svc/threadutil/CountedMutex.hpp"
#include "interpreter/InterpreterBridge.hpp"
#include "nvutil/bvn/BFL.hpp"
#include "queue/DefaultTzk.hpp"
#include "queue/QueueEntry.hpp"
#include "ut/InterruptMode.hpp"

namespace tzk {

namespace {
using detail::AtScopeEnd;

// How long dequeueUntil waits on the condition when no named packet is queued.
constexpr std::chrono::duration<double, std::milli> untilStep{10.0};
}  // namespace

// ---- By name --------------------------------------------------------------------------------

size_t DefaultTzk::dequeueWithName(std::unordered_set<std::u16string> const& names,
                                   boost::optional<size_t> maxPackets) {
    DiagnosticLogger& logger = defaultTzkLogger();
    TZK_LOG_SCOPE(logger);
    if (names.count(std::u16string()) != 0) {
        throw std::logic_error("empty string is not a valid name for a named packet");
    }
    if (names.empty() || (maxPackets && *maxPackets == 0)) return 0;
    {
        // A call for names without queued packets costs one lookup per name and queues nothing.
        Lock lock(mutex_);
        if (namedPacketCounts_.empty()) return 0;
        bool const any = std::any_of(names.begin(), names.end(), [&](std::u16string const& n) {
            return namedPacketCounts_.count(n) != 0;
        });
        if (!any) return 0;
    }
    return dequeueHelper(maxPackets, *names.begin(), WhenToDequeue::DEQUEUE_AT_PPE,
                         makeNamedFilter(names, permissionLevel_.load()));
}

size_t DefaultTzk::dequeueWithName(std::u16string const& name, boost::optional<size_t> maxPackets) {
    return dequeueWithName(std::unordered_set<std::u16string>{name}, maxPackets);
}

bool DefaultTzk::hasPacketsWithName(std::unordered_set<std::u16string> const& names) {
    Lock lock(mutex_);
    return std::any_of(names.begin(), names.end(),
                       [&](std::u16string const& n) { return namedPacketCounts_.count(n) != 0; });
}

// ---- Waits ----------------------------------------------------------------------------------

void DefaultTzk::dequeueUntil(std::unordered_set<std::u16string> const& names,
                              std::function<bool()> done) {
    if (!done) throw std::bad_function_call();
    // One named packet at most between two tests of done.
    while (!done()) {
        if (dequeueWithName(names, size_t{1}) != 0) continue;
        // Nothing named is queued: wait a little with the big lock given up, so that other
        // threads can use the interpreter and a delivery can wake the wait.
        foundation::msg_svc::threadutil::ReleaseCountedMutexGuard release(*nvutil::bvn::getBFL());
        ppeCondition_->timed_wait(untilStep);
    }
}

void DefaultTzk::dequeueUntil(std::u16string name, std::function<bool()> done) {
    dequeueUntil(std::unordered_set<std::u16string>{std::move(name)}, std::move(done));
}

void DefaultTzk::sleep(std::chrono::duration<double> seconds) {
    // The condition records the deadline for the sleep's length and runs the pause work it is
    // woken for; +infinity sleeps with no deadline, not a number or 0 or less returns at once.
    ppeCondition_->sleep(seconds);
}

// ---- Run now --------------------------------------------------------------------------------

bool DefaultTzk::executeNow(IDType const& id) {
    DiagnosticLogger& logger = defaultTzkLogger();
    TZK_LOG_SCOPE(logger);
    logRecord(logger, logLevel::arguments, " iipid=", id);

    boost::shared_ptr<IntermediatePacketInfo> const previous = getActivePacket();
    boost::shared_ptr<IntermediatePacketInfo> packet;
    bool dropped = false;
    {
        Lock lock(mutex_);
        // Shut down: what is still queued was discarded and is being failed (as in the take).
        if (shutdown_) return false;
        // A marker stands for no request (it keeps the null identifier): it is never run here.
        auto it = std::find_if(queue_.begin(), queue_.end(), [&](TzkQueueEntry const& e) {
            auto const& packet = packetOf(e);
            return packet && !packet->isMarker() && packet->getID() == id;
        });
        // Running, cancelled or never queued: nothing to run.
        if (it == queue_.end()) return false;
        TzkQueueEntry entry = std::move(*it);
        queue_.erase(it);
        uncount(entry);
        packet = packetOf(entry);
        dropped = previous && previous->isInterrupted() && packet->allowAutoCancel();
        if (!dropped) {
            // An interrupt of the active packet reaches the nested one.
            addNestedPacket(packet);
            executionStack_.push_back(std::move(entry));
        }
    }
    if (dropped) {
        // The active packet is being interrupted: the packet is answered as discarded, after
        // the lock is released like every other answer.
        packet->sendDiscarded();
        utInterruptState::ThrowIfInterruptPending(interruptStateData_);
        return false;
    }

    if (IInterpreter* bridge = IInterpreter::GetInterpreterBridge()) {
        packet->setCapabilityFlag(bridge->isModeOn());
    }
    if (previous) enterEvalScope(InterpreterEvalFunction(), false);
    AtScopeEnd const leave([&] {
        if (!previous) return;
        exitEvalScope(false);
        // The link goes from the packet that was active, whatever is on top of the stack now.
        previous->unsetNestedPacket();
    });
    std::shared_ptr<inWorkSpace_tag> const workspace = detail::currentWorkspace();
    packet->execute(workspace.get(), previous, WhenToDequeue::DEQUEUE_NONE);
    return true;
}

}  // namespace tzk
