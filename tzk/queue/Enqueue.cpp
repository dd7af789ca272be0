// Queuing a delivered packet: validation, counting, the queued events and the wake-ups; and the
// two other ways into the queue, the follow-up command at the front and the marker.
#include <stdexcept>

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/lock_types.hpp>

#include "common/EventPublication.hpp"
#include "common/Log.hpp"
#include "common/TZKTraceLogger.hpp"
#include "nvutil/cmddistributor/IIP.hpp"
#include "nvutil/cmddistributor/IIPStateEvent.hpp"
#include "nvutil/tracelogger/IIPTraceLogger.hpp"
#include "packets/MarkerPacketInfo.hpp"
#include "queue/DefaultTzk.hpp"
#include "queue/DiscardedAnswer.hpp"
#include "queue/QueueEntry.hpp"
#include "tzk/DefaultPacketInfo.hpp"

namespace tzk {

namespace {

// A record of a refused packet, made of its parts only when the level is on.
template <class... Parts>
void logRejected(Parts const&... parts) {
    logRecord(defaultTzkLogger(), logLevel::rejected, parts...);
}

}  // namespace

void DefaultTzk::enqueue(boost::shared_ptr<cmddistributor::IIP const>&& iip, IDType&& id,
                         WylID&& wylid, boost::shared_ptr<EventMgr>&& em, WhenToDequeue&& mode,
                         foundation::msg_svc::exchange::Routing const& routing,
                         std::u16string&& name, capabilities::CapabilityList&& capabilities,
                         std::shared_ptr<cmddistributor::Impersonable>&& impersonator,
                         bool const okToFlushSparingly, std::u16string&& coalescerName,
                         std::shared_ptr<cmddistributor::CoalesceableData>&& coalesceableData,
                         bool suppressDebugControlOutput, boost::optional<uint64_t> rowSize,
                         boost::optional<uint64_t> colSize, bool allowAutoCancel,
                         std::vector<std::string> groupNames, std::chrono::milliseconds maxRunTime,
                         std::unordered_map<std::u16string, IDType> structuredOutputEventTags) {
    DiagnosticLogger& logger = defaultTzkLogger();
    TZK_LOG_SCOPE(logger);
    if (isLevelEnabled(logger, logLevel::arguments))
        logArguments(logger, logArg("id", id), logArg("wylid", wylid),
                     logArg("em.get()", static_cast<void const*>(em.get())),
                     logArg("dequeueMode", mode), logArg("name", name));

    // A request without a packet could never be answered: refuse it, so that the requester
    // hears of it instead of waiting for a result that never comes.
    if (!iip) {
        logRecord(logger, logLevel::misuse, "enqueue message without a packet");
        throw std::invalid_argument("cannot enqueue a request without a packet");
    }

    // A request may make its plugin type on each read: read only for a record.
    if (isLevelEnabled(logger, logLevel::progress))
        logRecord(logger, logLevel::progress, iip->getPluginType());
    // Kept for the record of an unsupported type: the packet's options take the request.
    boost::shared_ptr<cmddistributor::IIP const> const request = iip;

    // A mode that no dequeue point knows has no count and would never run: answer it as
    // discarded before any packet object exists (one that died unfinished would answer again).
    if (mode >= modeCount) {
        logRejected("invalid dequeue mode ", static_cast<uint32_t>(mode), ", packet discarded");
        detail::answerDiscarded(em, routing, id);
        return;
    }

    // The factory's own failures give no packet object; anything else that fails here leaves
    // enqueue (and deliver) for the command distributor to answer.
    // The record is built once and taken over by the packet object; the group names stay for
    // the Queued event as well.
    boost::shared_ptr<IntermediatePacketInfo> packet = DefaultPacketInfo::create(PacketInfoArgs(
        PluginOptions(std::move(iip), id, wylid, mode, name), wylid, shared_from_this(),
        PluginCreator(), localEventMgr_, routing, capabilities, std::move(impersonator),
        okToFlushSparingly, suppressDebugControlOutput, rowSize, colSize, allowAutoCancel,
        maxRunTime, groupNames.empty() ? std::vector<std::string>() : groupNames,
        std::move(structuredOutputEventTags)));
    if (!packet) {
        logRejected("unsupported cmddistributor::IIP type: \"", request->getPluginType(), "\"");
        detail::answerDiscarded(em, routing, id);
        return;
    }

    if (mode == WhenToDequeue::DEQUEUE_AT_DEBUG_PROMPT && !isDebuggerCurrentlyActive(wylid)) {
        logRejected(
            "DEQUEUE_AT_DEBUG_PROMPT prompt packet was thrown away since we are not in debug");
        packet->sendDiscarded();
        return;
    }

    if (shutdown_) {
        packet->sendDiscarded();
        return;
    }

    enqueueEntry(mode, std::move(packet), std::move(name), std::move(coalescerName),
                 std::move(coalesceableData), std::move(groupNames));

    switch (mode) {
        case WhenToDequeue::DEQUEUE_AT_PPE:
        case WhenToDequeue::DEQUEUE_AT_PAUSE:
        case WhenToDequeue::DEQUEUE_AT_IDLE:
            installPauseDequeue();
            requestWakeup();
            break;
        case WhenToDequeue::DEQUEUE_AT_PROMPT:
        case WhenToDequeue::DEQUEUE_AT_NON_DEBUG_PROMPT:
        case WhenToDequeue::DEQUEUE_AT_DEBUG_PROMPT:
        case WhenToDequeue::DEQUEUE_AT_BOOTSTRAP:
            requestWakeup();
            break;
        default:
            break;
    }
}

uint64_t DefaultTzk::enqueueEntry(
    WhenToDequeue mode, boost::shared_ptr<IntermediatePacketInfo>&& packet, std::u16string&& name,
    std::u16string&& coalescerName,
    std::shared_ptr<cmddistributor::CoalesceableData>&& coalesceableData,
    std::vector<std::string>&& groupNames) {
    DiagnosticLogger& logger = defaultTzkLogger();
    IDType const id = packet->getID();
    detail::acquireQueueLock(mutex_);
    boost::unique_lock<boost::recursive_mutex> lock(mutex_, boost::adopt_lock);

    // The caller's look at the shut-down flag was made without the lock; a shutdown that ran in
    // between has already emptied the queue for good, so a packet appended now would never run
    // nor be answered. It is discarded instead.
    if (shutdown_) {
        lock.unlock();
        packet->sendDiscarded();
        return getPacketTypeCount(mode);
    }

    // The queued packets that the new one supersedes have already left the queue; they are told
    // so once the lock is released, whatever becomes of the new packet.
    std::vector<TzkQueueEntry> superseded;
    auto const discardSuperseded = [&superseded] {
        for (auto const& entry : superseded) {
            if (auto const& older = std::get<1>(entry)) older->sendDiscarded();
        }
    };
    bool queued = false;
    bool unnecessary = false;
    uint64_t before = 0;
    try {
        unnecessary =
            !coalescerName.empty() && coalesce(coalescerName, coalesceableData, superseded);
        if (!unnecessary) {
            before = incrementPacketTypeCount(mode);
            try {
                incrementNamedPacketCount(name);
            } catch (...) {
                decrementPacketTypeCount(mode);
                throw;
            }
            logRecord(logger, logLevel::progress, "Queued ", id);
            traceIIPStatus(&iipTraceLogger_, packet->getIIP(), id,
                           nvutil::tracelogger::IIP::Status::Queued);
            try {
                queue_.pushBack(mode, std::move(packet), std::move(name), std::move(coalescerName),
                                std::move(coalesceableData));
            } catch (...) {
                // The queue left the packet and its name as they were: the packet is refused
                // below.
                decrementPacketTypeCount(mode);
                decrementNamedPacketCount(name);
                throw;
            }
            queued = true;

            if (groupNames.empty()) {
                publishIfWatched<cmddistributor::IIPQueuedEvent>(queuedWatch_.token(),
                                                                 *localEventMgr_, 1, id);
            } else {
                publishIfWatched<cmddistributor::detail::NamedIIPQueuedEvent>(
                    namedQueuedWatch_.token(), *localEventMgr_, 1, id, std::move(groupNames));
                logRecord(logger, logLevel::progress, "published Named queued event");
            }
        }
    } catch (...) {
        // The failure goes to the caller, and with it the answer (the command distributor answers
        // a delivery that throws): the packet leaves the queue again if it got there, and is
        // discarded so that it does not answer a second time when it ends.
        boost::shared_ptr<IntermediatePacketInfo> refused = std::move(packet);
        if (queued) {
            TzkQueueEntry entry = queue_.popBack();
            uncount(entry);
            refused = std::move(std::get<1>(entry));
        }
        lock.unlock();
        if (refused) refused->discard();
        discardSuperseded();
        throw;
    }
    lock.unlock();
    discardSuperseded();
    if (!unnecessary) return before;
    // Superseded by a packet already queued: nothing was counted or queued.
    packet->sendDiscarded();
    return getPacketTypeCount(mode);
}

bool DefaultTzk::pushFront(boost::shared_ptr<IntermediatePacketInfo>&& packet, WhenToDequeue mode,
                           std::u16string&& name, IntermediatePacketInfo const* finishing) {
    Lock lock(mutex_);
    // The finishing packet is the top of the execution stack unless another thread flushed the
    // stack or shut the manager down since its owner looked: then the line has had its answer
    // and nothing is queued. The look and the push are one acquisition of the lock.
    if (shutdown_ || executionStack_.empty()) return false;
    if (finishing && std::get<1>(executionStack_.back()).get() != finishing) return false;
    incrementPacketTypeCount(mode);
    try {
        incrementNamedPacketCount(name);
    } catch (...) {
        decrementPacketTypeCount(mode);
        throw;
    }
    try {
        queue_.pushFront(mode, std::move(packet), std::move(name), std::u16string(), nullptr);
    } catch (...) {
        // The queue left the packet and its name as they were: the packet goes back to the
        // caller.
        decrementPacketTypeCount(mode);
        decrementNamedPacketCount(name);
        throw;
    }
    executionStack_.pop_back();
    return true;
}

boost::shared_ptr<MarkerPacketInfo> DefaultTzk::enqueueMarker(WhenToDequeue mode,
                                                              std::u16string&& name) {
    auto marker = boost::make_shared<MarkerPacketInfo>(shared_from_this());
    if (!shutdown_) {
        enqueueEntry(mode, boost::shared_ptr<IntermediatePacketInfo>(marker), std::move(name), {},
                     {}, {});
    }
    return marker;
}

}  // namespace tzk
