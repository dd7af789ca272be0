/*
 * Prints the events of the queue's event managers to standard output as they are published. The
 * constructor installs two observers: one subscribes an event manager to the printable errors and
 * packet states, the other receives the published events and sorts them by dynamic type. Errors,
 * output and debug loops are handled first and return early, so the two flags govern packet states
 * alone. The second observer uses this object, which must therefore outlive its installation.
 */
#include "EventsView.hpp"

#include <cstdio>

#include "Console.hpp"
#include "nvutil/cmddistributor/DebugLoopEvent.hpp"
#include "nvutil/cmddistributor/IIPStateEvent.hpp"
#include "nvutil/io/PrintableErrorEvent.hpp"
#include "nvutil/io/StreamOutputEvent.hpp"
#include "tzkhost/testing/Events.hpp"

namespace tzkhost::sample {

namespace cmd = nvutil::cmddistributor;

namespace {

// Joins the two halves of a request's ID, so (3, 12) reads "3:12".
std::string idText(cmd::IDType const& id) {
    return std::to_string(id.first) + ":" + std::to_string(id.second);
}

// Returns whether the event is an E, not whether something was printed: a marker with ID (0, 0)
// gives true in silence, which stops the caller's chain of tries.
template <class E>
bool showState(foundation::msg_svc::eventmgr::BaseEvent const& e, char const* word) {
    auto const* state = dynamic_cast<E const*>(&e);
    if (state == nullptr) return false;
    // Markers that the queue itself puts in carry no request of their own.
    if (state->getID() == cmd::IDType(0, 0)) return true;
    std::printf("   [event] %s %s\n", word, idText(state->getID()).c_str());
    return true;
}

}  // namespace

EventsView::EventsView(bool everyState) : everyState_(everyState) {
    // The state events are subscribed to whatever the flags say; the filter is applied when an
    // event is published, so showStates can be switched at any moment without subscribing again.
    tzkhost::testing::setLocalEventMgrObserver([](tzkhost::testing::EventMgr& em) {
        em.subscribe(u"nvutil::io::PrintableErrorEvent");
        em.subscribe(cmd::IIPStateEventTypes::getQueuedEventType());
        em.subscribe(cmd::IIPStateEventTypes::getStartedEventType());
        em.subscribe(cmd::IIPStateEventTypes::getDiscardedEventType());
        em.subscribe(cmd::IIPStateEventTypes::getCompletedEventType());
        em.subscribe(cmd::IIPStateEventTypes::getRequeuedEventType());
        em.subscribe(cmd::IIPStateEventTypes::getReactivatedEventType());
        em.subscribe(cmd::IIPStateEventTypes::getSuspendedEventType());
        em.subscribe(cmd::IIPStateEventTypes::getResumedEventType());
    });
    tzkhost::testing::setPublishObserver([this](tzkhost::testing::EventMgr const&,
                                                tzkhost::testing::BaseEvent const& e,
                                                std::string const&) {
        if (auto const* error = dynamic_cast<nvutil::io::PrintableErrorEvent const*>(&e)) {
            printText(error->getText());
            std::fflush(stdout);
            return;
        }
        // What a request writes goes to its requester, the command window here.
        if (auto const* output = dynamic_cast<nvutil::io::StreamOutputEvent const*>(&e)) {
            printText(output->getText());
            std::fflush(stdout);
            return;
        }
        // The debugger's loops (requester 1) are shown; the nested loop of a pending-events
        // packet runs while the console goes on and is not.
        if (auto const* loop = dynamic_cast<cmd::DebugLoopEvent const*>(&e)) {
            if (static_cast<int>(loop->getInputRequester()) != 1) return;
            // Any state other than the start is printed as the end.
            bool const start = loop->getState() == cmd::DebugLoopEvent::DEBUG_LOOP_START;
            std::printf("   [event] debug loop %s\n", start ? "start" : "end");
            std::fflush(stdout);
            return;
        }
        // Either flag is enough, so showStates(false) hides nothing while everyState_ is set.
        if (!everyState_ && !showStates_) return;
        // The || chain stops at the first type that matches, and its value is not used. An event
        // of none of these types prints nothing.
        showState<cmd::IIPQueuedEvent>(e, "queued") ||
            showState<cmd::IIPStartedEvent>(e, "started") ||
            showState<cmd::IIPRequeuedEvent>(e, "requeued") ||
            showState<cmd::IIPReactivatedEvent>(e, "reactivated") ||
            showState<cmd::IIPSuspendedEvent>(e, "suspended") ||
            showState<cmd::IIPResumedEvent>(e, "resumed") ||
            showState<cmd::IIPDiscardedEvent>(e, "discarded") ||
            showState<cmd::IIPCompletedEvent>(e, "completed");
        std::fflush(stdout);
    });
}

EventsView::~EventsView() {
    // The publish observer captures this, so it must be gone before the object is.
    tzkhost::testing::setPublishObserver(nullptr);
    tzkhost::testing::setLocalEventMgrObserver(nullptr);
}

}  // namespace tzkhost::sample
