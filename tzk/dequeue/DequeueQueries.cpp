// What the host and the event-loop hooks ask of the queue before they dequeue: whether work is
// counted, whether some queued entry matches, whether the prompt waits for input.
#include <boost/thread/lock_guard.hpp>

#include "common/Log.hpp"
#include "dequeue/DequeueRules.hpp"
#include "nvutil/prompt/PromptContext.hpp"
#include "queue/DefaultTzk.hpp"
#include "queue/QueueEntry.hpp"

namespace tzk {

namespace {
using Mode = WhenToDequeue;
}  // namespace

bool DefaultTzk::hasRunnablePackets(WhenToDequeue state) const {
    return tzk::hasRunnablePackets(state, packetTypeCounts_);
}

bool DefaultTzk::hasMatchingEntry(EntryFilter const& filter) const {
    Lock lock(mutex_);
    for (auto const& entry : queue_) {
        if (filter(entry)) return true;
    }
    return false;
}

bool DefaultTzk::hasUserInputPacket() const {
    Lock lock(mutex_);
    if (getPacketTypeCount(Mode::DEQUEUE_AT_PROMPT) == 0 &&
        getPacketTypeCount(Mode::DEQUEUE_AT_NON_DEBUG_PROMPT) == 0) {
        return false;
    }
    return hasMatchingEntry(&isUserInputEntry);
}

bool DefaultTzk::isWaitingForInput() {
    if (getPacketTypeCount(Mode::DEQUEUE_AT_PROMPT) == 0) return true;
    if (!services::prompt::detail::isContextActive() ||
        static_cast<int32_t>(services::prompt::getInputRequester()) != 2) {
        return false;
    }
    return !hasMatchingEntry(&isStreamZeroEntry);
}

bool DefaultTzk::isWaitingForAnotherPacket() const {
    Mode const state = getPromptDequeueMode();
    EntryFilter const filter = makePromptDequeueFilter(
        state, getStreamRule(defaultTzkLogger(), getRequesterStreamID(), false));
    if (hasRunnablePackets(state) && hasMatchingEntry(filter)) return false;
    return getPacketTypeCount(Mode::DEQUEUE_AT_IDLE) == 0;
}

}  // namespace tzk
