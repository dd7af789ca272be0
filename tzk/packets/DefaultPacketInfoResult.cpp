// How a packet ends: its result leaves the execution stack and goes to the requester once,
// through the requester's bypass or as a reply through the message queue.
#include <mutex>
#include <thread>

#include <boost/make_shared.hpp>

#include "common/EventPublication.hpp"
#include "common/Log.hpp"
#include "common/TZKTraceLogger.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "packets/Watches.hpp"
#include "queue/DefaultTzk.hpp"
#include "services/state/Impersonation.hpp"
#include "tzk/DefaultPacketInfo.hpp"
#include "tzk/RuntimeExceptionFactory.hpp"

namespace tzk {

namespace {
namespace status = nvutil::tracelogger::IIP;
}  // namespace

void DefaultPacketInfo::reportResult(boost::optional<RuntimeException> const& error,
                                     WhenToDequeue mode) {
    this->sendResult(resultFor(getPlugin(), error), mode);
}

std::unique_ptr<cmddistributor::IIPResult> DefaultPacketInfo::resultFor(
    boost::shared_ptr<BaseTzkPlugin> const& plugin,
    boost::optional<RuntimeException> const& error) const {
    if (plugin) return plugin->createResult(error);
    return std::make_unique<IIPResult>(getID(), error);
}

void DefaultPacketInfo::sendResult(std::unique_ptr<IIPResult> result, WhenToDequeue mode) const {
    logRecord(defaultPacketInfoLogger(), logLevel::info, "Completed ", id_);
    finished_.exchange(true);
    if (resultSent_.exchange(true)) {
        // Answered already (shutdown answers a packet that is still running): the run that
        // unwinds now lowers its interrupt request, switches off the impersonator, the window
        // size and the routings that the answering thread left to it, and gives its thread the
        // outer request identifier back; it answers no more.
        self().clearInterruptPending();
        if (switchedOnHere()) {
            resetCommandWindowSize();
            services::state::svSetImpersonator(nullptr);
        }
        popOwnSinks();
        restoreRequestId();
        return;
    }
    // Held until the answer is out: the trace records of the result are written through it.
    std::shared_ptr<DefaultTzk> const owner = getTzk();
    // Only this packet leaves the execution stack: a packet that shutdown took off the stack
    // already pops nothing.
    if (owner) owner->flushActiveIfTop(this);
    self().clearInterruptPending();
    if (isSuppressed()) return;
    withdrawTimeout();
    // The interpreter's settings belong to the run: an answer from another thread leaves them
    // in place until the run unwinds.
    if (!runsElsewhere()) {
        resetCommandWindowSize();
        services::state::svSetImpersonator(nullptr);
    }
    // Every routing left, a nested evaluation's too; none from another thread.
    popOwnSinks();
    deliverResult(std::move(result), mode, owner ? &owner->getIIPTraceLogger() : nullptr);
    restoreRequestId();
}

bool DefaultPacketInfo::runsElsewhere() const noexcept {
    Run const* const record = madeRun();
    if (!record) return false;
    std::lock_guard lock(sinksMutex_);
    return record->sinksThread != std::thread::id() &&
           record->sinksThread != std::this_thread::get_id();
}

bool DefaultPacketInfo::switchedOnHere() const noexcept {
    // The request identifier goes with the other settings: set by Started and Reactivated,
    // given back by the result and by Requeued, on the thread that set it.
    Run const* const record = madeRun();
    if (!record) return false;
    std::lock_guard lock(timeoutMutex_);
    return record->requestIdThread == std::this_thread::get_id();
}

void DefaultPacketInfo::deliverResult(std::unique_ptr<IIPResult> result, WhenToDequeue mode,
                                      nvutil::tracelogger::IIPTraceLogger const* trace) const {
    // The answer-once flag is set already and nothing sends the result again: an announcement
    // that fails is logged and never stops the reply.
    auto const announce = [this](auto&& publishIt) {
        try {
            if (eventMgr_) publishIt(*eventMgr_);
        } catch (std::exception const& e) {
            logRecord(defaultPacketInfoLogger(), logLevel::info,
                      "announcing the result failed: ", e.what(), " ", id_);
        } catch (...) {
            logRecord(defaultPacketInfoLogger(), logLevel::info, "announcing the result failed ",
                      id_);
        }
    };
    auto const announceCompleted = [&] {
        announce([&](EventMgr& em) {
            publishIfWatched<cmddistributor::IIPCompletedEvent>(
                watches_->token<cmddistributor::IIPCompletedEvent>(), em, 1, id_, mode);
        });
    };
    auto const bypass = iip_ ? iip_->getEventMgrBypass() : nullptr;
    if (bypass && bypass->accepts(id_)) {
        traceIIPStatus(trace, iip_, id_, status::Finished);
        traceIIPStatus(trace, iip_, id_, status::ResultSent);
        // Nothing published since the Started event: the requester's own setting decides.
        Run const* const record = madeRun();
        uint64_t const stamp = record ? record->eventStamp.load() : ~uint64_t{0};
        bool const mustFlush = !eventMgr_ || eventMgr_->getPublicationCount() != stamp
                                   ? true
                                   : iip_->getBypassMustFlush();
        bypass->deliverResult(std::move(result), routing_.getRequestNumber(), mustFlush);
        announceCompleted();
        return;
    }
    traceIIPStatus(trace, iip_, id_, status::ResultSent);
    IDType const resultId = result ? result->getID() : id_;
    announce([&](EventMgr& em) {
        publishIfWatched<cmddistributor::detail::LastIIPEvent>(
            watches_->token<cmddistributor::detail::LastIIPEvent>(), em, 1, resultId, mode);
    });
    announceCompleted();
    traceIIPStatus(trace, iip_, id_, status::Finished);
    foundation::msg_svc::exchange::sendReply(
        routing_, boost::make_shared<cmddistributor::IIPReply const>(std::move(result)));
}

// The results of the failures of a run, with their printing and publication, are in
// DefaultPacketInfoErrors.cpp.

}  // namespace tzk
