// Cancelling one packet by identifier, and removing groups of queued packets.
#include <algorithm>

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include "common/Log.hpp"
#include "nvutil/cmddistributor/IIP.hpp"
#include "queue/DefaultTzk.hpp"
#include "queue/QueueEntry.hpp"

namespace tzk {

namespace {

using CancelStatus = cmddistributor::IIPCancelReply::CancelStatus;

// Markers keep the null identifier and stand for no request: a look-up never finds one.
bool hasID(TzkQueueEntry const& e, IDType const& id) {
    auto const& packet = packetOf(e);
    return packet && !packet->isMarker() && packet->getID() == id;
}

}  // namespace

// Keeps the per-mode and per-name counts in step with queue_. Call it once for each entry that
// leaves the queue.
void DefaultTzk::uncount(TzkQueueEntry const& entry) {
    decrementPacketTypeCount(modeOf(entry));
    decrementNamedPacketCount(nameOf(entry));
}

// Call with mutex_ held. Moves the matching entries out of the queue and uncounts them; both the
// taken entries and those left keep their order. A queue A, b, C, d with the small letters
// matching becomes A, C and yields b, d. The match runs twice on each entry, once to count and
// once to partition, so it must give the same answer both times and change nothing.
std::vector<TzkQueueEntry> DefaultTzk::extractQueuedLocked(
    std::function<bool(TzkQueueEntry const&)> const& match) {
    std::vector<TzkQueueEntry> taken;
    // Room first, so that a failed allocation leaves the queue as it was.
    taken.reserve(static_cast<size_t>(std::count_if(queue_.begin(), queue_.end(), match)));
    auto const firstTaken = std::stable_partition(
        queue_.begin(), queue_.end(), [&match](TzkQueueEntry const& e) { return !match(e); });
    std::move(firstTaken, queue_.end(), std::back_inserter(taken));
    queue_.erase(firstTaken, queue_.end());
    for (auto const& entry : taken) uncount(entry);
    return taken;
}

// Looks among the running packets first and in the queue only if none of them has the identifier.
// The decision is made under the lock, while the wake-up and the Discarded event follow after it
// is released.
CancelStatus DefaultTzk::cancel(IDType const& iipId, bool cancelIfRunning) {
    DiagnosticLogger& logger = defaultTzkLogger();
    TZK_LOG_SCOPE_RESULT(scope, int, logger, "status");
    logArguments(logger, logArg("iipId", iipId), logArg("cancelIfRunning", cancelIfRunning));

    CancelStatus status = CancelStatus::NOT_FOUND;
    // Declared outside the locked block so that the packet survives to send its event once mutex_
    // is free.
    boost::shared_ptr<IntermediatePacketInfo> removed;
    {
        Lock lock(mutex_);
        auto const running = std::find_if(executionStack_.begin(), executionStack_.end(),
                                          [&iipId](auto const& e) { return hasID(e, iipId); });
        if (running != executionStack_.end()) {
            auto const& packet = packetOf(*running);
            // A running packet is interrupted only if the caller asked for it, and a follow-up
            // user command is spared even then.
            if (!cancelIfRunning || (packet->isUserEval() && packet->isFollowUp())) {
                status = CancelStatus::LEFT_ALONE;
            } else {
                status = CancelStatus::INTERRUPTED;
                packet->interrupt();
            }
        } else {
            auto const queued = std::find_if(queue_.begin(), queue_.end(),
                                             [&iipId](auto const& e) { return hasID(e, iipId); });
            if (queued != queue_.end()) {
                auto const& packet = packetOf(*queued);
                // A packet that is not a follow-up is always removed. A follow-up goes only when
                // cancelIfRunning is set and it is no user command, so a follow-up user command
                // stays queued either way.
                bool const remove =
                    (cancelIfRunning && !packet->isUserEval()) || !packet->isFollowUp();
                if (remove) {
                    // Moved out before the erase, which would destroy it, and uncounted while its
                    // mode, name and packet are still together.
                    TzkQueueEntry entry = std::move(*queued);
                    queue_.erase(queued);
                    uncount(entry);
                    removed = std::move(packetOf(entry));
                    status = CancelStatus::DISCARDED;
                } else {
                    status = CancelStatus::LEFT_ALONE;
                }
            }
        }
    }
    scope.setResult(static_cast<int>(status));
    if (status == CancelStatus::INTERRUPTED) requestWakeup();
    if (status == CancelStatus::DISCARDED) removed->sendDiscarded();
    return status;
}

boost::shared_ptr<foundation::msg_svc::exchange::Reply const> DefaultTzk::cancel_deliver(
    IDType const& id, bool cancelIfRunning) {
    CancelStatus status = CancelStatus::NOT_FOUND;
    // A snapshot of the managers: no registry lock is held while packets are touched.
    for (auto const& tzk : getAllDefaultTzks()) {
        // Any answer but NOT_FOUND ends the search, LEFT_ALONE included, because the manager
        // holding the packet has then decided.
        if (status != CancelStatus::NOT_FOUND) break;
        status = tzk->cancel(id, cancelIfRunning);
    }
    return foundation::msg_svc::exchange::Reply::make<cmddistributor::IIPCancelReply>(
        boost::make_shared<cmddistributor::IIPCancelReply const>(status));
}

size_t DefaultTzk::cancelMatching(std::function<bool(TzkQueueEntry const&)> const& filter) {
    std::vector<TzkQueueEntry> removed;
    {
        Lock lock(mutex_);
        if (shutdown_) return 0;
        // Entries without a packet are passed over before the filter runs, so filters given to
        // this method may use packetOf(e) without a test, as setupDebugExit does.
        removed = extractQueuedLocked(
            [&filter](TzkQueueEntry const& e) { return packetOf(e) && filter(e); });
    }
    // Sent after the lock is released, so that sending never runs under mutex_.
    for (auto const& entry : removed) packetOf(entry)->sendDiscarded();
    return removed.size();
}

// Discards queued packets only; cancelMatching does not touch the execution stack.
void DefaultTzk::cancelAll(std::string const& pluginName) {
    for (auto const& tzk : getAllDefaultTzks()) {
        tzk->cancelMatching([&pluginName](TzkQueueEntry const& e) {
            return packetOf(e) && packetOf(e)->isPluginInstanceOf(pluginName);
        });
    }
}

void DefaultTzk::setupDebugExit(WylID const& wylid) {
    cancelMatching([&wylid](TzkQueueEntry const& e) {
        return modeOf(e) == WhenToDequeue::DEQUEUE_AT_DEBUG_PROMPT &&
               packetOf(e)->getWylID() == wylid;
    });
}

void DefaultTzk::cancelAllExceptBootstrap() noexcept {
    // Outlives the lock, so a packet whose last reference is here dies, and reports itself, after
    // mutex_ is released.
    std::vector<TzkQueueEntry> stopped;
    {
        Lock lock(mutex_);
        stopped = extractQueuedLocked([](TzkQueueEntry const& e) {
            return modeOf(e) != WhenToDequeue::DEQUEUE_AT_BOOTSTRAP;
        });
        // Running entries are copied, not moved: they stay on the execution stack and are only
        // interrupted.
        for (auto const& entry : executionStack_) {
            if (modeOf(entry) != WhenToDequeue::DEQUEUE_AT_BOOTSTRAP) stopped.push_back(entry);
        }
        // The removed packets send nothing from here: each one that dies unfinished reports
        // itself discarded.
        for (auto const& entry : stopped) {
            // The extraction above selects by mode alone, so an entry without a packet can be in
            // this list.
            if (auto const& packet = packetOf(entry)) packet->interrupt();
        }
    }
}

std::deque<TzkQueueEntry> DefaultTzk::takeStreamPackets(TzkStreamID stream) {
    // The first call sets the flag and leaves it set, even when it finds nothing. Further calls
    // get an empty deque until the flag is cleared.
    if (takePass_.exchange(true)) return {};
    std::vector<TzkQueueEntry> taken;
    {
        Lock lock(mutex_);
        if (queue_.empty()) return {};
        taken = extractQueuedLocked([stream](TzkQueueEntry const& e) {
            auto const& packet = packetOf(e);
            if (!packet) return false;
            auto const& iip = packet->getIIP();
            if (!iip) return false;
            // TZK_STREAM_ANY takes each packet that has a request, TZK_STREAM_NONE takes none, and
            // any other value takes the packets of that stream.
            return stream == cmddistributor::TZK_STREAM_ANY ||
                   (stream != cmddistributor::TZK_STREAM_NONE && iip->getStreamID() == stream);
        });
    }
    return std::deque<TzkQueueEntry>(std::make_move_iterator(taken.begin()),
                                     std::make_move_iterator(taken.end()));
}

void DefaultTzk::removeStreamPackets(TzkStreamID stream) {
    // The taken packets are released here and send nothing: each one reports itself discarded
    // when it dies unfinished.
    takeStreamPackets(stream);
    // Cleared only after the statement above has destroyed the taken packets, which opens the way
    // for the next pass.
    takePass_ = false;
}

}  // namespace tzk
