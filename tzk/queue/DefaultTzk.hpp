#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/thread/recursive_mutex.hpp>
#include <mutex>

#include "capabilities/CapabilityList.hpp"
#include "common/EventPublication.hpp"
#include "cppmicroservices/LDAPFilter.hpp"
#include "foundation/crash_handling/LongAnnotation.hpp"
#include "foundation/msg_svc/exchange/Routing.hpp"
#include "nvutil/cmddistributor/EnqueueSettings.hpp"
#include "nvutil/cmddistributor/IIPCoalescer.hpp"
#include "nvutil/tracelogger/IIPTraceLogger.hpp"
#include "nvutil/tracelogger/TraceLogger.hpp"
#include "packets/Watches.hpp"
#include "queue/CallbackGate.hpp"
#include "queue/PacketQueue.hpp"
#include "queue/QueueEntry.hpp"
#include "services/system_events/PpeCondition.hpp"
#include "tzk/PacketInfo.hpp"
#include "tzk/Tzk.hpp"

namespace nvutil::cmddistributor {
class IIPEnqueueMessage;
}  // namespace nvutil::cmddistributor

namespace foundation::quessar::common::threadutil {
class OrderedWorkQueue;
}  // namespace foundation::quessar::common::threadutil

namespace tzk {

class MarkerPacketInfo;

// The one implementation of the queue manager: one object per runtime context, owning its
// packet queue, execution stack, evaluation-function stack, counts and permission to run.
//
// Threads: deliveries, cancellations, unregistrations and shutdown come from any thread; the
// dequeue points, the evaluation scopes and the packets' runs are on the interpreter's thread.
// mutex_ (recursive: a packet run under it may queue or cancel) guards the queue, the execution
// stack, the named counts and the interpreter context; a check and the act that depends on it
// happen under one acquisition. The mode counts are atomics changed under mutex_ and read
// without it (a dequeue's first look may be stale, never wrong for long). Lock order: the big
// lock, then mutex_, then a packet's mutex (an outer packet's before its nested packet's); no
// packet code takes mutex_ while it holds its own mutex, and no wait holds mutex_. The packets'
// time-outs reach the manager from the scheduler's thread through timeoutGate_ only, which
// shutdown closes: once shutdown has returned no time-out callback holds the manager, so it ends
// on the thread that lets its context go (or in a call from another thread that still holds
// it, such as a cancel from the exchange: the destructor of a shut-down manager may run there).
class DefaultTzk : public TzkQE, public std::enable_shared_from_this<DefaultTzk> {
  public:
    ~DefaultTzk() override;

    // Finds or makes the manager of a context (one per context, also under concurrent first use).
    static std::shared_ptr<DefaultTzk> create(WylID id, BvnID bvn);

    // ---- Tzk
    // Interpreter thread only: the dequeue points and the evaluation scopes.
    bool dequeue(WhenToDequeue mode, boost::optional<size_t> maxPackets) override;
    bool dequeue(boost::optional<inWorkSpace_tag* const> const& ws, TzkStreamID clientStreamID,
                 InterpreterEvalFunction const& evalFn) override;
    bool dequeue(TzkStreamID clientStreamID) override;
    void enterEvalScope(InterpreterEvalFunction const& evalFn, bool notifyActivePacket) override;
    void exitEvalScope(bool notifyActivePacket) override;
    // Any thread.
    bool hasShutdown() const override;
    // Also waits for a time-out callback that is using the manager; the caller holds none of
    // the manager's locks.
    void shutdown() override;
    TzkStreamID getActiveStreamID() override;
    bool isWaitingForInput() override;
    bool isWaitingForAnotherPacket() const override;
    void requestWakeup() override;
    void removeStreamPackets(TzkStreamID streamID) override;
    // Interpreter thread only: the named dequeues and the waits.
    void dequeueUntil(std::unordered_set<std::u16string> const& names,
                      std::function<bool()> done) override;
    void dequeueUntil(std::u16string name, std::function<bool()> done) override;
    size_t dequeueWithName(std::unordered_set<std::u16string> const& names,
                           boost::optional<size_t> maxPackets) override;
    size_t dequeueWithName(std::u16string const& name, boost::optional<size_t> maxPackets) override;
    void sleep(std::chrono::duration<double> seconds) override;
    // Any thread.
    bool hasPacketsWithName(std::unordered_set<std::u16string> const& names) override;
    cmddistributor::IIPCancelReply::CancelStatus cancel(IDType const& id,
                                                        bool cancelIfRunning) override;
    WylID getWylID() const override;
    // Interpreter thread only.
    void setIncompleteCommand(std::u16string command) override;
    // Interpreter thread only.
    std::u16string getIncompleteCommand() const override;
    std::shared_ptr<InterruptStateData>& getInterruptStateData() override;
    boost::shared_ptr<services::system_events::PpeCondition> getPpeCondition() override;
    bool isBootstrapOnly() override;
    bool isPrewarmAndBootstrapOnly() override;
    void setPermissionLevel(PermissionToRun level) override;
    void cancelAllExceptBootstrap() noexcept override;
    bool isCurrentPacketInterrupted() override;
    void setInterpreterContext(uint64_t context) override;
    uint64_t getInterpreterContext() noexcept override;

    // ---- TzkQE
    bool waitForQueueLock() override;
    void flushQueued(inExecutionStatus status) override;
    // Interpreter thread only.
    bool qeDequeue(boost::optional<inWorkSpace_tag* const> const& ws, TzkStreamID clientStreamID,
                   InterpreterEvalFunction const& evalFn) override;
    bool isDebuggerCurrentlyActive(WylID packetWylID) const override;

    // ---- DefaultTzk
    // Validates a delivered packet, has its packet object made and queues it. em is the
    // requester's event manager; it only receives the Discarded event of a packet that no
    // factory can make.
    virtual void enqueue(boost::shared_ptr<cmddistributor::IIP const>&& iip, IDType&& id,
                         WylID&& wylid, boost::shared_ptr<EventMgr>&& em, WhenToDequeue&& mode,
                         foundation::msg_svc::exchange::Routing const& routing,
                         std::u16string&& name, capabilities::CapabilityList&& capabilities,
                         std::shared_ptr<cmddistributor::Impersonable>&& impersonator,
                         bool const okToFlushSparingly, std::u16string&& coalescerName,
                         std::shared_ptr<cmddistributor::CoalesceableData>&& coalesceableData,
                         bool suppressDebugControlOutput, boost::optional<uint64_t> rowSize,
                         boost::optional<uint64_t> colSize, bool allowAutoCancel,
                         std::vector<std::string> groupNames, std::chrono::milliseconds maxRunTime,
                         std::unordered_map<std::u16string, IDType> structuredOutputEventTags);

    // ---- Entering the queue
    // Counts the packet, appends it and announces it; the mode's count before the call.
    uint64_t enqueueEntry(WhenToDequeue mode, boost::shared_ptr<IntermediatePacketInfo>&& packet,
                          std::u16string&& name, std::u16string&& coalescerName,
                          std::shared_ptr<cmddistributor::CoalesceableData>&& coalesceableData,
                          std::vector<std::string>&& groupNames);
    // Interpreter thread only. Puts the follow-up command of the finishing packet (the top of the
    // execution stack, which leaves it) at the front of the queue. False, with nothing queued or
    // counted, when the finishing packet (when given) is not the top of the stack, the stack is
    // empty or the manager is shut down: another thread flushed the stack and answered the line
    // meanwhile.
    [[nodiscard]] bool pushFront(boost::shared_ptr<IntermediatePacketInfo>&& packet,
                                 WhenToDequeue mode, std::u16string&& name,
                                 IntermediatePacketInfo const* finishing = nullptr);
    // Queues a marker at the back (unless shut down) and returns it.
    boost::shared_ptr<MarkerPacketInfo> enqueueMarker(WhenToDequeue mode, std::u16string&& name);

    // ---- Cancellation
    // Removes and discards the queued packets that the filter accepts; their number.
    size_t cancelMatching(std::function<bool(TzkQueueEntry const&)> const& filter);
    // Discards the queued debug-prompt packets of a context whose debugger is no longer active.
    void setupDebugExit(WylID const& wylid);
    // Takes the queued packets of a client stream out of the queue, once per take pass.
    std::deque<TzkQueueEntry> takeStreamPackets(TzkStreamID stream);

    // ---- Input requests
    void publishTzkInputRequestEvent(IDType id) const;
    void publishTzkInputRequestEvent() const;

    // ---- Execution stack
    boost::shared_ptr<IntermediatePacketInfo> getActivePacket();
    bool isRunning(IDType const& id);
    void addNestedPacket(boost::shared_ptr<IntermediatePacketInfo> packet);
    void removeNestedPacket();
    void flushActive();
    // Pops the top of the execution stack only when it is this packet; false when it is not
    // (a packet that flushQueued took off the stack already pops nothing when it answers).
    bool flushActiveIfTop(IntermediatePacketInfo const* packet);
    // Runs check under the lock and returns its answer: a packet's look at its own state in
    // step with shutdown, which discards the packets under the lock. check takes no lock but a
    // packet's own.
    template <class Check>
    bool checkUnderLock(Check const& check) {
        Lock lock(mutex_);
        return check();
    }
    // The gate through which the time-outs of this manager's packets reach it from the
    // scheduler's thread; shutdown closes it.
    std::shared_ptr<detail::CallbackGate> const& timeoutGate() const { return timeoutGate_; }
    // Interpreter thread only.
    foundation::crash_handling::LongAnnotation& getCrashAnnotation();

    // ---- Counts
    uint64_t incrementPacketTypeCount(WhenToDequeue mode);
    uint64_t decrementPacketTypeCount(WhenToDequeue mode);
    void incrementNamedPacketCount(std::u16string const& name);
    void decrementNamedPacketCount(std::u16string const& name);
    uint64_t getPacketTypeCount(WhenToDequeue mode) const;
    uint64_t getTotalPacketCount() const;

    // ---- Evaluation scopes and interpreter state
    // Interpreter thread only.
    EvalFunction getEvalFunction() const;
    // Interpreter thread only. Pushes the given function; an empty one stands for the default
    // function.
    void pushEvalFunction(InterpreterEvalFunction const& evalFn);
    nvutil::tracelogger::IIPTraceLogger& getIIPTraceLogger();
    nvutil::tracelogger::TraceLogger& getTraceLogger();
    boost::shared_ptr<EventMgr> const& getLocalEventMgr() const;
    // The copy of the local event manager's watch record, for the packets made here.
    WatchesCache& localWatches() { return localWatches_; }
    // Publishes the uncaught-interrupt event on the local event manager when somebody listens.
    void publishUncaughtInterrupt() const;

    // ---- Deferred flushes
    // Has the target flushed on the interpreter side, at the pending-events dequeue point, no
    // earlier than the deadline: the waiting happens on the manager's flush work queue (made on
    // the first call). std::runtime_error "OrderedWorkQueue already terminated" once the queue
    // was terminated. Interpreter thread only.
    void timedFlush(boost::shared_ptr<std::basic_streambuf<char16_t>> target,
                    std::chrono::steady_clock::time_point deadline);

    // ---- Entry points registered with the host
    static boost::shared_ptr<foundation::msg_svc::exchange::Reply const> deliver(
        foundation::msg_svc::exchange::Routing const& routing,
        cmddistributor::IIPEnqueueMessage&& message);
    static boost::shared_ptr<foundation::msg_svc::exchange::Reply const> cancel_deliver(
        IDType const& id, bool cancelIfRunning);
    // Every manager removes and discards its queued packets of a withdrawn plugin type.
    static void cancelAll(std::string const& pluginName);
    // Interpreter thread only. Runs a queued packet at once.
    bool executeNow(IDType const& id);

    static constexpr size_t modeCount = 8;

    // ---- Dequeue: the queries of the dequeue rules and the take
    // Accepts the queued entries that a take may remove.
    using EntryFilter = std::function<bool(TzkQueueEntry const&)>;
    // Whether a dequeue in 'state' could find counted work (no lock; may be stale).
    bool hasRunnablePackets(WhenToDequeue state) const;
    // Whether some queued entry passes the filter (under the lock).
    bool hasMatchingEntry(EntryFilter const& filter) const;
    // Whether a user command line from client stream 0 is queued for the prompt.
    bool hasUserInputPacket() const;
    // Interpreter thread only. Clears the interrupt-handled flag and throws the host's interrupt
    // exception for a pending interrupt, before anything is taken; then takes the first entry
    // that passes the filter.
    TzkQueueEntry handleInterrupt(EntryFilter const& filter);
    // Under the lock, takes the first entry that passes the filter and makes it the active
    // packet; an empty entry when none passes.
    TzkQueueEntry activateNextEntry(EntryFilter const& filter);

  private:
    DefaultTzk(WylID id, BvnID bvn);
    // The bottom of the evaluation-function stack: evaluates through the plugin's own
    // inEvalCmdWithLocalReturn.
    static EvalFunction defaultEvalFunction();
    // Interpreter thread only. Pushes a function that calls the given one, even an empty one
    // (whose evaluation then fails with boost::bad_function_call): what a dequeue point runs its
    // command line with.
    void pushGivenEvalFunction(InterpreterEvalFunction const& evalFn);
    // Caller holds `mutex_`. Offers a coalescable packet to its coalescer; true when the new
    // packet is superseded. The queued entries that the new packet supersedes leave the queue
    // (uncounted) into 'superseded', whose packets the caller discards once it has released the
    // lock.
    bool coalesce(std::u16string const& coalescerName,
                  std::shared_ptr<cmddistributor::CoalesceableData> coalesceableData,
                  std::vector<TzkQueueEntry>& superseded);
    // Looks up the coalescer service registered under the filter; empty when there is none.
    static std::shared_ptr<cmddistributor::IIPCoalescer> getService(
        cppmicroservices::LDAPFilter const& filter);
    // Installs and starts the coalescer plug-in bundles.
    static void installCoalescers();
    // Lets the pending-events condition run pause packets while it waits.
    void installPauseDequeue();
    // Caller holds `mutex_`. Moves the queued entries that match out of the queue, in queue
    // order, keeping the order of the rest and both kinds of count exact.
    std::vector<TzkQueueEntry> extractQueuedLocked(
        std::function<bool(TzkQueueEntry const&)> const& match);
    // Lowers the mode's and the name's count of an entry that left the queue.
    void uncount(TzkQueueEntry const& entry);
    void terminateFlushQueue();
    friend std::shared_ptr<DefaultTzk> makeDefaultTzk(WylID id, BvnID bvn);
    // Lets tests look at and arrange the private state; defined by the tests only.
    friend struct DefaultTzkTestAccess;

    // Members in declaration order; construction and destruction follow it.
    PacketQueue queue_;                          // guarded by mutex_
    std::vector<TzkQueueEntry> executionStack_;  // guarded by mutex_
    std::atomic<bool> shutdown_{false};          // atomic, any thread; set under mutex_
    std::atomic<bool> takePass_{false};          // atomic, any thread
    mutable boost::recursive_mutex mutex_;       // the queue manager's lock
    // atomic, any thread; changed under mutex_ (flushQueued zeroes them under it)
    std::array<std::atomic<uint64_t>, modeCount> packetTypeCounts_{};
    // fixed at construction; the condition itself is notified from any thread
    boost::shared_ptr<services::system_events::PpeCondition> ppeCondition_;
    WylID wylid_;                                                   // fixed at construction
    std::deque<EvalFunction> evalFunctionStack_;                    // interpreter thread only
    std::shared_ptr<InterruptStateData> interruptStateData_;        // fixed at construction
    std::unordered_map<std::u16string, size_t> namedPacketCounts_;  // guarded by mutex_
    std::shared_ptr<std::atomic<bool>> debuggerActive_;  // fixed at construction; flag atomic
    std::atomic<PermissionToRun> permissionLevel_{ALL};  // atomic, any thread
    std::u16string const prewarmPacketName_;             // fixed at construction
    // made once through flushQueueOnce_; released at destruction
    std::unique_ptr<foundation::quessar::common::threadutil::OrderedWorkQueue> flushQueue_;
    std::once_flag flushQueueOnce_;              // any thread
    std::u16string incompleteCommand_;           // interpreter thread only
    uint64_t interpreterContext_ = 0;            // guarded by mutex_
    boost::shared_ptr<EventMgr> localEventMgr_;  // fixed at construction
    WatchesCache localWatches_;                  // any thread
    // The tokens of the events published on the local event manager, made with it: the queued
    // event of every entry, markers included, costs a token's atomic reads when nobody listens.
    EventWatch<cmddistributor::IIPQueuedEvent> const queuedWatch_;  // fixed at construction
    EventWatch<cmddistributor::detail::NamedIIPQueuedEvent> const
        namedQueuedWatch_;  // fixed at construction
    EventWatch<nvutil::io::UncaughtInterruptEvent> const
        uncaughtInterruptWatch_;                                  // fixed at construction
    nvutil::tracelogger::TraceLogger traceLogger_;                // fixed at construction
    nvutil::tracelogger::IIPTraceLogger iipTraceLogger_;          // fixed at construction
    foundation::crash_handling::LongAnnotation crashAnnotation_;  // interpreter thread only
    // Fixed at construction; shared with the time-out callbacks, which may outlive the manager.
    std::shared_ptr<detail::CallbackGate> const timeoutGate_;

    // ---- Named dequeue, waits and run-now
    // The pause dequeue is given to the pending-events condition once: deliveries run on many
    // threads, and the function never changes.
    std::once_flag pauseDequeueOnce_;  // any thread
    // The two pending-events hooks installed for this manager, owned by the host: set before
    // the manager is shared, and taken off by its first shutdown (under mutex_).
    std::array<services::system_events::PpeDispatchHook const*, 2> pendingEventsHooks_{};

    // ---- Dequeue: the drains
    // Caller holds `mutex_`. Removes the first entry that passes the filter, and on the way every
    // entry without a packet, with their counts.
    TzkQueueEntry getNextEntry(EntryFilter const& filter);
    // Interpreter thread only. The dequeue of a dequeue state, with the idle fallback; whether
    // admitted work is still queued afterwards.
    bool dequeueInternal(WhenToDequeue mode, boost::optional<size_t> maxPacketsToBeDequeued);
    // Interpreter thread only. Takes and runs packets that pass the filter until the maximum is
    // reached, or, without one, until its own marker has run; the number of packets taken (its
    // marker included). 'work', when given, is raised by each taken packet that is not a marker.
    size_t dequeueHelper(boost::optional<size_t> maximum, std::u16string const& name,
                         WhenToDequeue mode, EntryFilter const& filter, size_t* work = nullptr);
    // Whether a dequeue called for 'mode' may fall back to one idle packet.
    bool hasIdleFallback(WhenToDequeue mode) const;
    // Takes a drain's marker out of the queue, with its counts, when it is still queued there.
    void removeQueuedMarker(boost::shared_ptr<MarkerPacketInfo> const& marker) noexcept;
    // Writes the trace event "dequeue" when tracing is on.
    void traceDequeueStart(WhenToDequeue mode, std::u16string const& name);
};

// The manager of the calling context: the one held in the current virtual machine's storage;
// outside a virtual machine, none in standalone mode, else the default context's if made.
std::shared_ptr<DefaultTzk> getCurrentDefaultTzk();
// The manager of a context; std::invalid_argument "cannot find TZK for WylID: <id>" when none.
std::shared_ptr<DefaultTzk> getDefaultTzk(WylID id);
// Every registered manager (a snapshot).
std::vector<std::shared_ptr<DefaultTzk>> getAllDefaultTzks();

}  // namespace tzk
