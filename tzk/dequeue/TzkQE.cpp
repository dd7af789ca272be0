// The queue-engine side of the queue manager: its dequeue at the prompt and the current
// manager, made when missing.
#include <stdexcept>

#include "common/Log.hpp"
#include "dequeue/DequeueRules.hpp"
#include "dequeue/DequeueSupport.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "nvutil/prompt/PromptContext.hpp"
#include "packets/MarkerPacketInfo.hpp"
#include "queue/DefaultTzk.hpp"
#include "queue/QueueEntry.hpp"
#include "tzk/IncompleteCommandException.hpp"

namespace tzk {

namespace {

using Mode = WhenToDequeue;
using detail::AtScopeEnd;

// The holder outlives the execute call, so a workspace that promptWorkspace stores in it lasts
// while the packet runs.
void run(IntermediatePacketInfo& packet, boost::optional<inWorkSpace_tag* const> const& ws,
         boost::shared_ptr<IntermediatePacketInfo> const& previous) {
    std::shared_ptr<inWorkSpace_tag> holder;
    packet.execute(detail::promptWorkspace(ws, holder), previous, Mode::DEQUEUE_AT_PROMPT);
}

}  // namespace

// Runs prompt packets one by one until it meets a user evaluation, the marker has executed or
// nothing is left. Only a user evaluation gives true, even when its command turns out to be
// incomplete; other exceptions from a packet reach the caller.
bool DefaultTzk::qeDequeue(boost::optional<inWorkSpace_tag* const> const& ws,
                           TzkStreamID clientStreamID, InterpreterEvalFunction const& evalFn) {
    TzkQueueEntry next;
    boost::shared_ptr<IntermediatePacketInfo> previous;
    {
        boost::shared_ptr<MarkerPacketInfo> const marker =
            enqueueMarker(Mode::DEQUEUE_AT_PROMPT, std::u16string());
        // Fires at the end of this block, also on an exception, so the marker is dropped before
        // the user evaluation below starts.
        AtScopeEnd const dropMarker([&] { removeQueuedMarker(marker); });

        DiagnosticLogger& logger = defaultTzkLogger();
        TZK_LOG_SCOPE(logger);
        detail::logPromptDequeueArguments(ws, clientStreamID);
        TZK_LOG_SCOPE_RESULT(lastTaken, boost::shared_ptr<IntermediatePacketInfo>, logger, "next");

        EntryFilter const filter = getFilter(logger, clientStreamID, false);
        // Read once before anything runs, so each packet of this call is given the same
        // predecessor.
        previous = getActivePacket();
        next = handleInterrupt(filter);
        lastTaken.setResult(packetOf(next));
        while (packetOf(next) && !packetOf(next)->isUserEval()) {
            run(*packetOf(next), ws, previous);
            if (marker && marker->hasExecuted()) {
                // Without the reset, the packet that has just run would pass the check below and
                // run a second time.
                packetOf(next).reset();
                break;
            }
            next = handleInterrupt(filter);
            lastTaken.setResult(packetOf(next));
        }
    }
    if (!packetOf(next)) return false;
    pushGivenEvalFunction(evalFn);
    // Set up after the push, so a push that throws is not popped.
    AtScopeEnd const popEvalFunction([this] { exitEvalScope(false); });
    try {
        run(*packetOf(next), ws, previous);
    } catch (IncompleteCommandException const&) {
        // The line waits for its continuation: the next prompt asks for more of it.
        services::prompt::setInputRequester(nvutil::prompt::InputRequester{7});
    }
    return true;
}

// Looks the manager up again after creating one, because the result of create is not used. The
// caller gets a plain reference and no share in the ownership.
TzkQE& TzkQE::qeInstance() {
    if (auto tzk = getCurrentDefaultTzk()) return *tzk;
    {
        boost::shared_ptr<EventMgr> const em = nvutil::eventmgr::createLocalEventMgr();
        DefaultTzk::create(nvutil::contextmgr::BlessedWylID, nvutil::contextmgr::UndefinedBvnID);
    }
    // The registry keeps the manager alive beyond this call.
    if (auto tzk = getCurrentDefaultTzk()) return *tzk;
    throw std::logic_error("no queue manager is current on this thread");
}

}  // namespace tzk
