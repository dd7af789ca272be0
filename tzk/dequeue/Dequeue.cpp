// The take and the drains of the dequeue points: the prompt (debug or not), pending events,
// pause, idle and bootstrap.
#include <algorithm>
#include <stdexcept>
#include <string>

#include <boost/thread/lock_guard.hpp>

#include "Tolvarind/System.hpp"
#include "common/EventPublication.hpp"
#include "common/Log.hpp"
#include "common/TZKTraceLogger.hpp"
#include "dequeue/DequeueRules.hpp"
#include "dequeue/DequeueSupport.hpp"
#include "interpreter/Dispatcher.hpp"
#include "nvutil/io/UncaughtInterruptEvent.hpp"
#include "packets/MarkerPacketInfo.hpp"
#include "queue/DefaultTzk.hpp"
#include "queue/QueueEntry.hpp"
#include "services/Modes.hpp"
#include "ut/InterruptMode.hpp"

namespace tzk {

namespace {

using Mode = WhenToDequeue;
using detail::AtScopeEnd;

// The requester that serves input from client stream 0.
constexpr int32_t streamZeroRequester = 2;

bool isPromptMode(Mode m) {
    return m == Mode::DEQUEUE_AT_PROMPT || m == Mode::DEQUEUE_AT_NON_DEBUG_PROMPT ||
           m == Mode::DEQUEUE_AT_DEBUG_PROMPT;
}

// An interrupt that escapes a packet run at the prompt is announced on the manager's own event
// manager before it is thrown on. A failing announcement never replaces the interrupt.
void announceUncaughtInterrupt(DefaultTzk& tzk) noexcept {
    try {
        auto const& em = tzk.getLocalEventMgr();
        if (!em) return;
        logRecord(defaultTzkLogger(), logLevel::info,
                  "Publishing UncaughtInterruptEvent on EventMgr ", em->getID());
        tzk.publishUncaughtInterrupt();
    } catch (...) {
    }
}

// Runs a packet taken at the prompt.
void runAtPrompt(DefaultTzk& tzk, IntermediatePacketInfo& packet,
                 boost::optional<inWorkSpace_tag* const> const& ws,
                 boost::shared_ptr<IntermediatePacketInfo> const& previous, Mode mode) {
    std::shared_ptr<inWorkSpace_tag> holder;
    inWorkSpace_tag* const workspace = detail::promptWorkspace(ws, holder);
    try {
        packet.execute(workspace, previous, mode);
    } catch (Tolvarind::System::InterruptException const&) {
        announceUncaughtInterrupt(tzk);
        throw;
    }
}

}  // namespace

// ---- The take -------------------------------------------------------------------------------

TzkQueueEntry DefaultTzk::handleInterrupt(EntryFilter const& filter) {
    utSetInterruptHandled(false);
    utInterruptState::ThrowIfInterruptPending(interruptStateData_);
    return activateNextEntry(filter);
}

// The entry is made once, where the caller receives it: each one returned is the named result of
// its function.
TzkQueueEntry DefaultTzk::activateNextEntry(EntryFilter const& filter) {
    Lock lock(mutex_);
    // Shutdown discards the queued packets under the lock and fails them under a later
    // acquisition; a packet taken in between would run without its plugin and be answered as a
    // success. Once shut down, nothing leaves the queue for a run.
    TzkQueueEntry next = shutdown_ ? TzkQueueEntry() : getNextEntry(filter);
    if (packetOf(next)) executionStack_.push_back(next);
    return next;
}

TzkQueueEntry DefaultTzk::getNextEntry(EntryFilter const& filter) {
    auto it = queue_.begin();
    while (it != queue_.end()) {
        if (packetOf(*it)) {
            if (filter(*it)) break;
            ++it;
        } else {
            // An entry whose packet has left it goes where it stands.
            auto const next = std::next(it);
            uncount(queue_.take(it));
            it = next;
        }
    }
    TzkQueueEntry entry = it == queue_.end() ? TzkQueueEntry() : queue_.take(it);
    if (packetOf(entry)) uncount(entry);
    return entry;
}

// ---- Markers and trace ----------------------------------------------------------------------

// A drain whose filter never takes its own marker (or that stops before reaching it) would
// leave the marker queued for good, and every later drain would add another. So a drain takes
// its marker out when it ends, whichever way it ends.
void DefaultTzk::removeQueuedMarker(boost::shared_ptr<MarkerPacketInfo> const& marker) noexcept {
    // A marker that ran was taken out of the queue to run: nothing to look for (a walk of a
    // deep queue at the end of every drain would cost as much as the drain).
    if (!marker || marker->hasExecuted()) return;
    try {
        Lock lock(mutex_);
        auto it = std::find_if(queue_.begin(), queue_.end(),
                               [&](TzkQueueEntry const& e) { return packetOf(e) == marker; });
        if (it == queue_.end()) return;
        uncount(queue_.take(it));
    } catch (...) {
    }
}

void DefaultTzk::traceDequeueStart(WhenToDequeue mode, std::u16string const& name) {
    if (traceLogger_.getEnabled()) traceDequeue(traceLogger_, mode, name);
}

// ---- The prompt -----------------------------------------------------------------------------

bool DefaultTzk::dequeue(boost::optional<inWorkSpace_tag* const> const& ws,
                         TzkStreamID clientStreamID, InterpreterEvalFunction const& evalFn) {
    DiagnosticLogger& logger = defaultTzkLogger();
    TZK_LOG_SCOPE(logger);
    detail::logPromptDequeueArguments(ws, clientStreamID);
    TZK_LOG_SCOPE_RESULT(lastTaken, boost::shared_ptr<IntermediatePacketInfo>, logger,
                         "std::get<1>(next)");

    Mode const promptState = getPromptDequeueMode();
    bool const streamZero = static_cast<int32_t>(getCurrentInputRequester()) == streamZeroRequester;
    traceDequeueStart(promptState, std::u16string());
    boost::shared_ptr<IntermediatePacketInfo> const previous = getActivePacket();
    PermissionToRun const level = permissionLevel_.load();
    Mode const state = level == BOOTSTRAP_ONLY ? Mode::DEQUEUE_AT_BOOTSTRAP : promptState;

    auto const hasWork = [&] {
        if (streamZero) {
            return getPacketTypeCount(Mode::DEQUEUE_AT_PPE) != 0 ||
                   getPacketTypeCount(Mode::DEQUEUE_AT_PAUSE) != 0 || hasUserInputPacket();
        }
        return hasRunnablePackets(state);
    };
    // Read after every packet: the two counts directly (both modes are below modeCount).
    auto const countsOfPrompt = [&] {
        return std::make_pair(packetTypeCounts_[Mode::DEQUEUE_AT_PROMPT].load(),
                              packetTypeCounts_[promptState].load());
    };
    // The prompt is about to wait for input when nothing of the prompt is counted (or, when
    // 'orNoUserInput', no user command line is queued): the input request is published then.
    // Whether it was.
    auto const publishInputRequestIfDue = [&](bool orNoUserInput) {
        // The counts are atomics and the request is published after the lock is let go, so a
        // count that another thread changes after the check makes it stale either way. A count
        // read above zero already says "not due": the lock is taken only to confirm a zero.
        if (!orNoUserInput) {
            auto const counts = countsOfPrompt();
            if (counts.first != 0 || counts.second != 0) return false;
        }
        bool due = false;
        {
            Lock lock(mutex_);
            auto const counts = countsOfPrompt();
            due = (counts.first == 0 && counts.second == 0) ||
                  (orNoUserInput && !hasUserInputPacket());
        }
        if (due) publishTzkInputRequestEvent(IDType());
        return due;
    };

    TzkQueueEntry next;
    bool inputRequested = false;
    if (!hasWork()) {
        // Nothing for the prompt: idle work runs one packet at a time until it makes other
        // work runnable.
        if (level != BOOTSTRAP_ONLY && getPacketTypeCount(Mode::DEQUEUE_AT_IDLE) != 0) {
            while (dequeueInternal(Mode::DEQUEUE_AT_IDLE, size_t{1})) {
                if (hasWork()) return false;
            }
        }
    } else {
        EntryFilter const filter =
            level == PREWARM_AND_BOOTSTRAP_ONLY
                ? makePrewarmFilter(prewarmPacketName_)
                : makePromptDequeueFilter(
                      state, getStreamRule(logger, clientStreamID, svIsStandaloneMode()));
        // With input from client stream 0 the drain has no marker: it also runs what is
        // queued while it runs.
        boost::shared_ptr<MarkerPacketInfo> const marker =
            streamZero ? nullptr : enqueueMarker(state, std::u16string());
        AtScopeEnd const dropMarker([&] { removeQueuedMarker(marker); });

        std::pair<uint64_t, uint64_t> seen{0, 0};
        next = handleInterrupt(filter);
        lastTaken.setResult(packetOf(next));
        while (packetOf(next) && !packetOf(next)->isUserEval()) {
            IntermediatePacketInfo& packet = *packetOf(next);
            runAtPrompt(*this, packet, ws, previous, state);
            // When the last prompt packet has just run, the prompt is about to wait for input.
            if (level == ALL && (seen.first != 0 || seen.second != 0) &&
                publishInputRequestIfDue(false)) {
                inputRequested = true;
            }
            if (isPromptMode(modeOf(next)) && !packet.isMarker() &&
                Qdispatcher::getDispatcher() != nullptr) {
                qdRefreshAtPrompt();
            }
            if (marker && marker->hasExecuted()) {
                packetOf(next).reset();
                if (getTotalPacketCount() != 0) requestWakeup();
                break;
            }
            seen = countsOfPrompt();
            next = handleInterrupt(filter);
            lastTaken.setResult(packetOf(next));
        }
    }

    if (!packetOf(next) && level == ALL && !inputRequested) publishInputRequestIfDue(streamZero);

    if (!packetOf(next)) return false;
    // A user command line: it evaluates through the prompt's function, as given; a prompt that
    // gave none (the stream dequeue) fails the line with boost::bad_function_call.
    pushGivenEvalFunction(evalFn);
    AtScopeEnd const popEvalFunction([this] { exitEvalScope(false); });
    runAtPrompt(*this, *packetOf(next), ws, previous, state);
    return true;
}

bool DefaultTzk::dequeue(TzkStreamID clientStreamID) {
    return dequeue(boost::none, clientStreamID, InterpreterEvalFunction());
}

// ---- The dequeue states ---------------------------------------------------------------------

bool DefaultTzk::dequeue(WhenToDequeue mode, boost::optional<size_t> maxPackets) {
    if (mode >= modeCount) {
        throw std::invalid_argument("invalid dequeue mode: " +
                                    std::to_string(static_cast<uint32_t>(mode)));
    }
    traceDequeueStart(mode, std::u16string());
    return dequeueInternal(mode, maxPackets);
}

bool DefaultTzk::hasIdleFallback(WhenToDequeue mode) const {
    return mode >= Mode::DEQUEUE_AT_PAUSE && mode <= Mode::DEQUEUE_AT_IDLE &&
           getPacketTypeCount(Mode::DEQUEUE_AT_IDLE) != 0;
}

bool DefaultTzk::dequeueInternal(WhenToDequeue mode,
                                 boost::optional<size_t> maxPacketsToBeDequeued) {
    DiagnosticLogger& logger = defaultTzkLogger();
    TZK_LOG_SCOPE(logger);
    logArguments(logger, TZK_LOG_ARG(mode), TZK_LOG_ARG(maxPacketsToBeDequeued));

    PermissionToRun const level = permissionLevel_.load();
    Mode state = mode;
    if (level == BOOTSTRAP_ONLY) {
        state = Mode::DEQUEUE_AT_BOOTSTRAP;
        if (!hasRunnablePackets(state)) return false;
    } else if (hasRunnablePackets(mode)) {
        state = mode;
    } else if (hasIdleFallback(mode)) {
        // Nothing of its own to run: one idle packet instead.
        state = Mode::DEQUEUE_AT_IDLE;
        maxPacketsToBeDequeued = std::min<size_t>(maxPacketsToBeDequeued.value_or(1), 1);
    } else {
        return false;
    }

    EntryFilter const filter = level == PREWARM_AND_BOOTSTRAP_ONLY
                                   ? makePrewarmFilter(prewarmPacketName_)
                                   : makeInternalFilter(state);
    size_t work = 0;
    dequeueHelper(maxPacketsToBeDequeued, std::u16string(), state, filter, &work);
    // Counted work that the filter refuses (a user command line queued for this point) stays
    // counted: a dequeue that could take and took none of it says so, or its callers would loop
    // without end. (A maximum of 0 takes nothing by request and still reports what is queued.)
    if (work == 0 && maxPacketsToBeDequeued.value_or(1) != 0) return false;

    if (level == PREWARM_AND_BOOTSTRAP_ONLY) {
        Lock lock(mutex_);
        return getPacketTypeCount(Mode::DEQUEUE_AT_BOOTSTRAP) != 0 ||
               namedPacketCounts_.count(prewarmPacketName_) != 0;
    }
    return hasRunnablePackets(mode) || hasIdleFallback(state);
}

size_t DefaultTzk::dequeueHelper(boost::optional<size_t> maximum, std::u16string const& name,
                                 WhenToDequeue mode, EntryFilter const& filter, size_t* work) {
    traceDequeueStart(mode, name);
    boost::shared_ptr<IntermediatePacketInfo> const previous = getActivePacket();
    // Packets run by a nested drain evaluate through the default function, not through the
    // function of the run that it is nested in.
    bool const nested = static_cast<bool>(previous);
    if (nested) enterEvalScope(InterpreterEvalFunction(), false);
    AtScopeEnd const leaveEvalScope([&] {
        if (nested) exitEvalScope(false);
    });

    boost::shared_ptr<MarkerPacketInfo> const marker =
        maximum ? nullptr : enqueueMarker(mode, std::u16string(name));
    AtScopeEnd const dropMarker([&] { removeQueuedMarker(marker); });
    auto const stop = [&] {
        if (!maximum) return !marker || marker->hasExecuted();
        if (*maximum == 0) return true;
        --*maximum;
        return false;
    };

    size_t taken = 0;
    while (!stop()) {
        TzkQueueEntry const next = handleInterrupt(filter);
        if (!packetOf(next)) break;
        ++taken;
        if (work && !packetOf(next)->isMarker()) ++*work;
        std::shared_ptr<inWorkSpace_tag> const workspace = detail::currentWorkspace();
        packetOf(next)->execute(workspace.get(), previous, mode);
    }
    return taken;
}

}  // namespace tzk
