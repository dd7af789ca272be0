// The dequeue rule and the filters of the dequeue operations.
#include "dequeue/DequeueRules.hpp"

#include <utility>

#include "nvutil/cmddistributor/IIP.hpp"
#include "nvutil/prompt/PromptContext.hpp"
#include "queue/QueueEntry.hpp"
#include "tzk/PacketInfo.hpp"

namespace tzk {

namespace {

using Mode = WhenToDequeue;

constexpr uint32_t bit(Mode m) {
    return 1u << m;
}

// The entry modes that each dequeue state admits. States 0 and 3 admit nothing: a prompt
// dequeues in state 4 or 5, and mode 3 is the mode of packets for either prompt.
constexpr uint32_t admittedModes[8] = {
    0,
    bit(Mode::DEQUEUE_AT_PPE),
    bit(Mode::DEQUEUE_AT_PPE) | bit(Mode::DEQUEUE_AT_PAUSE),
    0,
    bit(Mode::DEQUEUE_AT_PPE) | bit(Mode::DEQUEUE_AT_PAUSE) | bit(Mode::DEQUEUE_AT_PROMPT) |
        bit(Mode::DEQUEUE_AT_NON_DEBUG_PROMPT) | bit(Mode::DEQUEUE_AT_DEBUG_PROMPT) |
        bit(Mode::DEQUEUE_AT_BOOTSTRAP),
    bit(Mode::DEQUEUE_AT_PPE) | bit(Mode::DEQUEUE_AT_PAUSE) | bit(Mode::DEQUEUE_AT_PROMPT) |
        bit(Mode::DEQUEUE_AT_DEBUG_PROMPT) | bit(Mode::DEQUEUE_AT_BOOTSTRAP),
    bit(Mode::DEQUEUE_AT_IDLE),
    bit(Mode::DEQUEUE_AT_BOOTSTRAP),
};

// The requester that serves input from client stream 0, and those of a debug prompt.
constexpr int32_t streamZeroRequester = 2;

bool isFromStream(TzkQueueEntry const& e, TzkStreamID stream) {
    auto const& packet = packetOf(e);
    if (!packet) return false;
    auto const& iip = packet->getIIP();
    return iip && iip->getStreamID() == stream;
}

// A packet with an IIP from the stream (any stream for TZK_STREAM_ANY, none for
// TZK_STREAM_NONE).
bool isFromServedStream(TzkQueueEntry const& e, TzkStreamID stream) {
    if (stream == cmddistributor::TZK_STREAM_NONE) return false;
    auto const& packet = packetOf(e);
    if (!packet) return false;
    auto const& iip = packet->getIIP();
    return iip && (stream == cmddistributor::TZK_STREAM_ANY || iip->getStreamID() == stream);
}

}  // namespace

bool StreamRule::accepts(TzkQueueEntry const& e) const {
    if (!streamZero) return isFromServedStream(e, stream);
    // With input from client stream 0: pause and pending-events work from any stream, prompt
    // work only from the stream that the prompt serves.
    switch (modeOf(e)) {
        case Mode::DEQUEUE_AT_PPE:
        case Mode::DEQUEUE_AT_PAUSE:
            return true;
        case Mode::DEQUEUE_AT_PROMPT:
        case Mode::DEQUEUE_AT_NON_DEBUG_PROMPT:
            return isFromServedStream(e, stream);
        default:
            return false;
    }
}

bool isModeAllowed(WhenToDequeue state, WhenToDequeue mode) {
    if (state >= 8 || mode >= 8) return false;
    return (admittedModes[state] & bit(mode)) != 0;
}

bool hasRunnablePackets(WhenToDequeue state, PacketTypeCounts const& counts) {
    if (state >= 8) return false;
    for (uint32_t m = 0; m < 8; ++m) {
        if ((admittedModes[state] & (1u << m)) != 0 && counts[m].load() != 0) return true;
    }
    return false;
}

nvutil::prompt::InputRequester getCurrentInputRequester() {
    if (!services::prompt::detail::isContextActive()) return nvutil::prompt::InputRequester{0};
    return services::prompt::getInputRequester();
}

WhenToDequeue getPromptDequeueMode() {
    auto const r = static_cast<int32_t>(getCurrentInputRequester());
    return r == 1 || r == 3 ? Mode::DEQUEUE_AT_DEBUG_PROMPT : Mode::DEQUEUE_AT_NON_DEBUG_PROMPT;
}

TzkStreamID getRequesterStreamID() {
    return static_cast<int32_t>(getCurrentInputRequester()) == streamZeroRequester
               ? TzkStreamID{0}
               : cmddistributor::TZK_STREAM_ANY;
}

StreamRule getStreamRule(DiagnosticLogger& logger, TzkStreamID clientStreamID, bool userEvalOnly) {
    TZK_LOG_SCOPE(logger);
    logArguments(logger, TZK_LOG_ARG(clientStreamID), TZK_LOG_ARG(userEvalOnly));
    bool const streamZero = static_cast<int32_t>(getCurrentInputRequester()) == streamZeroRequester;
    // The caller's stream stands only when it asks for no stream at all; otherwise the
    // requester decides which stream the prompt serves.
    if (clientStreamID != cmddistributor::TZK_STREAM_NONE) {
        clientStreamID = streamZero ? TzkStreamID{0} : cmddistributor::TZK_STREAM_ANY;
        logRecord(logger, logLevel::general, TZK_LOG_ARG(clientStreamID));
    }
    return StreamRule{clientStreamID, streamZero};
}

// The filters capture only small values, so that making one at each dequeue allocates nothing.
EntryFilter getFilter(DiagnosticLogger& logger, TzkStreamID clientStreamID, bool userEvalOnly) {
    StreamRule const rule = getStreamRule(logger, clientStreamID, userEvalOnly);
    return [rule](TzkQueueEntry const& e) { return rule.accepts(e); };
}

EntryFilter makePromptDequeueFilter(WhenToDequeue state, StreamRule rule) {
    return [state, rule](TzkQueueEntry const& e) {
        return isModeAllowed(state, modeOf(e)) && rule.accepts(e);
    };
}

EntryFilter makePrewarmFilter(std::u16string prewarmName) {
    return [prewarmName = std::move(prewarmName)](TzkQueueEntry const& e) {
        return nameOf(e) == prewarmName || modeOf(e) == Mode::DEQUEUE_AT_BOOTSTRAP;
    };
}

EntryFilter makeInternalFilter(WhenToDequeue state) {
    return [state](TzkQueueEntry const& e) {
        if (!isModeAllowed(state, modeOf(e))) return false;
        auto const& packet = packetOf(e);
        return !packet || !packet->isUserEval();
    };
}

EntryFilter makeNamedFilter(std::unordered_set<std::u16string> names, PermissionToRun level) {
    return [names = std::move(names), level](TzkQueueEntry const& e) {
        if (names.count(nameOf(e)) == 0) return false;
        return level != BOOTSTRAP_ONLY || modeOf(e) == Mode::DEQUEUE_AT_BOOTSTRAP;
    };
}

bool isUserInputEntry(TzkQueueEntry const& entry) {
    auto const mode = modeOf(entry);
    if (mode != Mode::DEQUEUE_AT_PROMPT && mode != Mode::DEQUEUE_AT_NON_DEBUG_PROMPT) return false;
    auto const& packet = packetOf(entry);
    return packet && packet->isUserEval() && isFromStream(entry, TzkStreamID{0});
}

bool isStreamZeroEntry(TzkQueueEntry const& entry) {
    return isFromStream(entry, TzkStreamID{0});
}

}  // namespace tzk
