// The packet's state changes: the six publishers that ask the watch record whether anybody
// listens, and the six sendEvent operations that publish and switch the interpreter-wide
// settings that belong to the packet (request identifier, impersonator, command-window size,
// interrupt request, time-out).
#include <chrono>

#include <boost/make_shared.hpp>

#include "common/Log.hpp"
#include "common/TZKTraceLogger.hpp"
#include "nvutil/bvn/Scheduler.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "packets/Watches.hpp"
#include "queue/DefaultTzk.hpp"
#include "services/state/Impersonation.hpp"
#include "tzk/DefaultPacketInfo.hpp"
#include "ut/InterruptMode.hpp"

namespace tzk {

namespace {

namespace status = nvutil::tracelogger::IIP;

void publish(boost::shared_ptr<EventMgr> const& em,
             boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const> const& event) {
    if (em && event) em->publish(event, 1);
}

void logState(char const* word, IDType const& id) {
    logRecord(defaultPacketInfoLogger(), logLevel::info, word, id);
}

// Whether a maximum run time limits the run. A negative one does not; nor does one that the
// clock cannot add to the present moment (a caller's way of saying "no limit"): the scheduler
// is never handed a time it cannot hold.
bool limitsTheRun(std::chrono::milliseconds maximum) {
    using Clock = std::chrono::steady_clock;
    if (maximum.count() < 0) return false;
    auto const room = std::chrono::floor<std::chrono::milliseconds>(
        Clock::duration::max() - Clock::now().time_since_epoch());
    return maximum < room;
}

}  // namespace

// ---- Publishers

template <class E>
void DefaultPacketInfo::sendStateEvent() {
    // A discarded packet announces nothing any more, not even its Discarded event.
    if (discarded_.load()) return;
    boost::shared_ptr<E const> event;
    if (watches_ && watches_->hasSubscriptions<E>()) event = boost::make_shared<E const>(id_);
    this->sendEvent(event);
}

void DefaultPacketInfo::sendStarted() {
    sendStateEvent<StartedEvent>();
}
void DefaultPacketInfo::sendSuspended() {
    sendStateEvent<SuspendedEvent>();
}
void DefaultPacketInfo::sendResumed() {
    sendStateEvent<ResumedEvent>();
}
void DefaultPacketInfo::sendDiscarded() {
    sendStateEvent<DiscardedEvent>();
}
void DefaultPacketInfo::sendRequeued() {
    sendStateEvent<RequeuedEvent>();
}
void DefaultPacketInfo::sendReactivated() {
    sendStateEvent<ReactivatedEvent>();
}

// ---- State changes

void DefaultPacketInfo::sendEvent(boost::shared_ptr<SuspendedEvent const> const& event) const {
    logState("Suspended ", id_);
    traceIIPStatus(getTraceLogger().get(), iip_, id_, status::Suspended);
    self().clearInterruptPending();
    if (isSuppressed()) return;
    publish(eventMgr_, event);
    resetCommandWindowSize();
    services::state::svSetImpersonator(nullptr);
    // The nested packet's output must not overtake what this one wrote before it.
    flushTopSinks();
    pushSinks(false);
}

void DefaultPacketInfo::sendEvent(boost::shared_ptr<StartedEvent const> const& event) const {
    logState("Started ", id_);
    traceIIPStatus(getTraceLogger().get(), iip_, id_, status::Started);
    // An interrupt requested before the packet started is raised again for the context.
    self().setInterruptPending();
    if (isSuppressed()) return;
    if (eventMgr_ && event) {
        eventMgr_->publish(event, 1);
        run().eventStamp.exchange(eventMgr_->getPublicationCount());
    }
    applyRequestId();
    pushSinks(true);
    suppressDebugControl(false);
    services::state::svSetImpersonator(impersonation());
    applyCommandWindowSize();
    if (limitsTheRun(getMaxRunTime())) armTimeout();
}

void DefaultPacketInfo::sendEvent(boost::shared_ptr<ResumedEvent const> const& event) const {
    logState("Resumed ", id_);
    traceIIPStatus(getTraceLogger().get(), iip_, id_, status::Resumed);
    self().setInterruptPending();
    if (isSuppressed()) return;
    popSinks();  // the routing that Suspended pushed
    services::state::svSetImpersonator(impersonation());
    applyCommandWindowSize();
    publish(eventMgr_, event);
}

void DefaultPacketInfo::sendEvent(boost::shared_ptr<RequeuedEvent const> const& event) const {
    logState("Requeued ", id_);
    traceIIPStatus(getTraceLogger().get(), iip_, id_, status::Requeued);
    finished_.exchange(true);
    // Under the packet mutex, after the packet counts as finished: an interrupt that a time-out
    // raises for it now is either lowered here or never raised (interrupt).
    self().clearInterruptPending();
    if (isSuppressed()) return;
    resetCommandWindowSize();
    services::state::svSetImpersonator(nullptr);
    popSinks();
    restoreRequestId();
    publish(eventMgr_, event);
}

void DefaultPacketInfo::sendEvent(boost::shared_ptr<ReactivatedEvent const> const& event) const {
    logState("Reactivated ", id_);
    traceIIPStatus(getTraceLogger().get(), iip_, id_, status::Reactivated);
    if (isSuppressed()) return;
    publish(eventMgr_, event);
    applyRequestId();
    pushSinks(true);
    services::state::svSetImpersonator(impersonation());
    applyCommandWindowSize();
}

void DefaultPacketInfo::sendEvent(boost::shared_ptr<DiscardedEvent const> const& event) const {
    finished_.exchange(true);
    logState("Discarded ", id_);
    if (isSuppressed()) return;
    auto const bypass = iip_ ? iip_->getEventMgrBypass() : nullptr;
    bool const accepted = bypass && bypass->accepts(id_);
    auto const trace = getTraceLogger();
    if (event) {
        traceIIPStatus(trace.get(), iip_, id_, status::Discarded);
        publish(eventMgr_, event);
    }
    traceIIPStatus(trace.get(), iip_, id_, status::Finished);
    // A discarded request is always answered: by its bypass or by a reply.
    boost::shared_ptr<DiscardedEvent const> const answer =
        event ? event : boost::make_shared<DiscardedEvent const>(id_);
    if (accepted) {
        bypass->deliverDiscarded(answer, routing_.getRequestNumber());
    } else {
        foundation::msg_svc::exchange::sendReply(
            routing_,
            boost::make_shared<cmddistributor::IIPReply const>(
                boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const>(answer)));
    }
}

// ---- Time-out

void DefaultPacketInfo::armTimeout() const {
    auto const manager = getTzk();
    if (!manager) return;  // nobody left to cancel the packet through
    auto scheduler = bvn::scheduler::Scheduler::getBvnScheduler();
    std::string const name = logText(id_);
    // The callback holds no reference to the packet: it only asks the queue manager, if it still
    // exists and is not shut down, to cancel the packet (a queued one is removed, a running one
    // interrupted). It reaches the manager through the manager's gate, so that it never holds
    // the manager past its shutdown, and the manager ends on the thread that ends its context.
    std::weak_ptr<DefaultTzk> const owner = owner_;
    std::shared_ptr<detail::CallbackGate> const gate = manager->timeoutGate();
    IDType const id = id_;
    auto connection = scheduler->schedule(name, extras_->maxRunTime, [owner, gate, id] {
        gate->run(owner, [&id](DefaultTzk& tzk) {
            logRecord(defaultPacketInfoLogger(), logLevel::info, "Cancelling because timed out ",
                      id);
            try {
                tzk.cancel(id, true);
            } catch (...) {
            }
        });
    });
    std::unique_ptr<bvn::scheduler::Connection> previous;
    {
        std::lock_guard lock(timeoutMutex_);
        extras_->scheduler = scheduler;
        previous = std::move(extras_->timeoutConnection);
        extras_->timeoutConnection = std::move(connection);
    }
    previous.reset();  // withdrawn outside the lock: it may wait for a callback in flight
    scheduler->resume(name);
}

void DefaultPacketInfo::withdrawTimeout(bool wait) const {
    if (!extras_) return;  // a packet without a time limit has no time-out
    std::unique_ptr<bvn::scheduler::Connection> connection;
    {
        std::lock_guard lock(timeoutMutex_);
        connection = std::move(extras_->timeoutConnection);
    }
    // Outside the lock: waiting for a callback in flight must not hold anything it needs.
    if (connection && !wait) connection->disconnectWithoutWaiting();
}

}  // namespace tzk
