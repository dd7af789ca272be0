#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

#include "common/Log.hpp"
#include "nvutil/prompt/InputRequester.hpp"
#include "tzk/Types.hpp"

// What decides whether a queued entry may be taken: the dequeue rule over modes, its counted
// form, the prompt's state and stream from the host's prompt context, and the filters that the
// dequeue operations apply to the queue under its lock. Nothing here changes the queue.
namespace tzk {

// Accepts the entries that a take may remove.
using EntryFilter = std::function<bool(TzkQueueEntry const&)>;
// The per-mode counts of queued entries, indexed by mode.
using PacketTypeCounts = std::array<std::atomic<uint64_t>, 8>;

// Whether a dequeue in 'state' may take an entry of 'mode'.
bool isModeAllowed(WhenToDequeue state, WhenToDequeue mode);
// Whether some mode that 'state' admits has queued entries (a lock-free, possibly stale read).
bool hasRunnablePackets(WhenToDequeue state, PacketTypeCounts const& counts);

// The host's input requester while a prompt context is active, else 0.
nvutil::prompt::InputRequester getCurrentInputRequester();
// 5 at a debug prompt (requester 1 or 3), else 4.
WhenToDequeue getPromptDequeueMode();
// 0 when input comes from client stream 0 (requester 2), else any stream.
TzkStreamID getRequesterStreamID();

// Which packets a prompt serves by stream: those from 'stream' (any for TZK_STREAM_ANY, none
// for TZK_STREAM_NONE); with input from client stream 0 ('streamZero'), also the pause and
// pending-events work of any stream, and nothing else.
struct StreamRule {
    TzkStreamID stream;
    bool streamZero;
    bool accepts(TzkQueueEntry const& entry) const;
};

// The stream rule of the requester's stream (a caller's stream is kept only when it matches
// none). userEvalOnly is only logged.
StreamRule getStreamRule(DiagnosticLogger& logger, TzkStreamID clientStreamID, bool userEvalOnly);
// The filter of that stream rule.
EntryFilter getFilter(DiagnosticLogger& logger, TzkStreamID clientStreamID, bool userEvalOnly);

// The dequeue rule of 'state' and the stream rule, both.
EntryFilter makePromptDequeueFilter(WhenToDequeue state, StreamRule rule);
// Entries named 'prewarmName' and bootstrap entries.
EntryFilter makePrewarmFilter(std::u16string prewarmName);
// Entries that 'state' admits and that are no user command line.
EntryFilter makeInternalFilter(WhenToDequeue state);
// Entries named one of 'names'; under "bootstrap only" only bootstrap entries among them.
EntryFilter makeNamedFilter(std::unordered_set<std::u16string> names, PermissionToRun level);

// A user command line from client stream 0 queued for the prompt (mode 3 or 4).
bool isUserInputEntry(TzkQueueEntry const& entry);
// Any packet from client stream 0.
bool isStreamZeroEntry(TzkQueueEntry const& entry);

}  // namespace tzk
