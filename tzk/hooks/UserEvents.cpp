// The host's request to process one user event: one pending-events packet of the current queue
// manager runs, waited for when none is queued.
#include "tzk/UserEvents.hpp"

#include <string>

#include "dequeue/DequeueSupport.hpp"
#include "hooks/UserEventCondition.hpp"
#include "queue/DefaultTzk.hpp"
#include "queue/QueueEntry.hpp"
#include "services/WorkspaceEvents.hpp"
#include "tzk/DebugLoopGuard.hpp"

namespace tzk {

namespace {

std::u16string const winMsgDequeueStreamName = u"winMsgDequeueStream";

using WhenToDequeue::DEQUEUE_AT_PPE;

bool isPendingEventsEntry(TzkQueueEntry const& entry) {
    return modeOf(entry) == DEQUEUE_AT_PPE;
}

// Interpreter thread only, with the big lock held (given up inside the condition's wait).
void processOneUserEvent() {
    std::shared_ptr<DefaultTzk> const tzk = getCurrentDefaultTzk();
    if (!tzk) return;
    // The packet runs as a nested loop of its own, announced to listeners.
    DebugLoopGuard const loop(services::prompt::getInputRequester(), InterpreterEvalFunction(),
                              true);
    boost::shared_ptr<IntermediatePacketInfo> const previous = tzk->getActivePacket();
    DefaultTzk::EntryFilter const filter = &isPendingEventsEntry;
    // The queue is looked at before every wait: one wake-up may stand for several packets.
    TzkQueueEntry entry = tzk->handleInterrupt(filter);
    while (!packetOf(entry)) {
        // A manager that shuts down while it waits has nothing more to give.
        auto const condition = tzk->getPpeCondition();
        if (tzk->hasShutdown() || !condition) return;
        condition->wait(boost::none);
        entry = tzk->handleInterrupt(filter);
    }
    std::shared_ptr<inWorkSpace_tag> const workspace = detail::currentWorkspace();
    packetOf(entry)->execute(workspace.get(), previous, DEQUEUE_AT_PPE);
}

}  // namespace

std::u16string const& winMsgDequeueStream() {
    return winMsgDequeueStreamName;
}

namespace detail {

void initUserEvents() {
    services::svSetWS_EventFcns(nullptr, nullptr, nullptr, nullptr, &processOneUserEvent);
}

}  // namespace detail

}  // namespace tzk
