// The scope of a nested command loop: input requester, evaluation scope, parked incomplete
// command and the debug-loop events.
#include "tzk/DebugLoopGuard.hpp"

#include <boost/make_shared.hpp>

#include "Tolvarind/QStackWatermark.hpp"
#include "nvutil/cmddistributor/DebugLoopEvent.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "queue/DefaultTzk.hpp"

namespace tzk {

namespace {

using nvutil::cmddistributor::DebugLoopEvent;
using nvutil::prompt::InputRequester;

// The input requester whose loops write to the client stream: they need no watermark.
constexpr InputRequester clientStreamRequester{2};

void publishDebugLoop(EventMgr& eventMgr, DebugLoopEvent::State state, InputRequester requester) {
    // Always published, whether or not anybody subscribed.
    eventMgr.publish(boost::make_shared<DebugLoopEvent const>(state, requester), 1);
}

// Publishes the start of the loop at once and returns what publishes its end; with publish
// false, or without an event manager to publish on, both do nothing. The events go to the
// requester of the running packet, else to a fresh local event manager.
std::function<void()> publishDebugLoopEvent(InputRequester requester, bool publish) {
    if (!publish) return [] {};
    boost::shared_ptr<EventMgr> eventMgr;
    if (auto const tzk = getCurrentDefaultTzk()) {
        if (auto const active = tzk->getActivePacket()) eventMgr = active->getEventMgr();
    }
    if (!eventMgr) eventMgr = nvutil::eventmgr::createLocalEventMgr();
    if (!eventMgr) return [] {};
    publishDebugLoop(*eventMgr, DebugLoopEvent::DEBUG_LOOP_START, requester);
    return [eventMgr, requester] {
        publishDebugLoop(*eventMgr, DebugLoopEvent::DEBUG_LOOP_END, requester);
    };
}

}  // namespace

DebugLoopGuard::DebugLoopGuard(InputRequester requester, InterpreterEvalFunction evalFn,
                               bool publish) {
    requesterGuard_.emplace(requester, false);
    endPublisher_.reset(publishDebugLoopEvent(requester, publish));
    if (requester != clientStreamRequester) watermark_ = std::make_unique<QStackWatermark>();
    auto tzk = getCurrentDefaultTzk();
    if (!tzk) return;
    // An empty function pushes the manager's default one; a scope that fails half way pops what
    // it pushed before the failure leaves here.
    tzk->enterEvalScope(evalFn, true);
    try {
        savedIncompleteCommand_ = tzk->getIncompleteCommand();
    } catch (...) {
        // The destructor does not run for a constructor that throws: leave the scope here.
        try {
            tzk->exitEvalScope(true);
        } catch (...) {
        }
        throw;
    }
    tzk->setIncompleteCommand(std::u16string());
    tzk_ = std::move(tzk);
}

DebugLoopGuard::~DebugLoopGuard() {
    requesterGuard_.reset();
    if (tzk_) {
        try {
            tzk_->exitEvalScope(true);
        } catch (...) {
        }
        try {
            tzk_->setIncompleteCommand(std::move(savedIncompleteCommand_));
        } catch (...) {
        }
    }
    // The members end now: the watermark, then the end event.
}

}  // namespace tzk
