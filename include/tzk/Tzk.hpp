#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "nvutil/cmddistributor/IIPCancelReply.hpp"
#include "tzk/Export.hpp"
#include "tzk/Types.hpp"

struct InterruptStateData;

namespace services::system_events {
class PpeCondition;
}  // namespace services::system_events

namespace tzk {

// The queue manager of one runtime context as the host sees it: it holds the packets that the
// command distributor delivered for the context and hands them to the interpreter at its dequeue
// points, one at a time, each run by its plugin type's plugin and answered once. The order of
// the virtual operations is binding: the host calls through it.
//
// Dequeue states: a dequeue operation is called for a state, and takes only the packets whose
// mode the state admits:
//   DEQUEUE_AT_PPE (1, pending events)         pending-events packets
//   DEQUEUE_AT_PAUSE (2)                       pending-events and pause packets
//   DEQUEUE_AT_NON_DEBUG_PROMPT (4)            pending events, pause, bootstrap, and the packets
//                                              of modes 3, 4 and 5
//   DEQUEUE_AT_DEBUG_PROMPT (5)                pending events, pause, bootstrap, modes 3 and 5
//   DEQUEUE_AT_IDLE (6)                        idle packets
//   DEQUEUE_AT_BOOTSTRAP (7)                   bootstrap packets
//   DEQUEUE_NONE (0), DEQUEUE_AT_PROMPT (3)    nothing of their own: mode 3 is the mode of
//                                              packets for either prompt, and the prompt is
//                                              dequeue(ws, stream, evalFn), in state 4 or 5
// The permission to run narrows that: under BOOTSTRAP_ONLY only bootstrap packets run, under
// PREWARM_AND_BOOTSTRAP_ONLY bootstrap packets and those named
// "Nuvrak.Internal.ServerOnly.PreWarmWork". A dequeue does not wait for work: it runs what is
// queued and returns; the host waits on getPpeCondition() (isWaitingForAnotherPacket says when),
// which every delivery and requestWakeup notify.
//
// Threads: the dequeue operations, the evaluation scopes, the waits and the incomplete command
// belong to the interpreter thread (the one that runs the context's packets); every other
// operation may be called from any thread. A packet taken while another runs is nested in it:
// the outer packet is suspended until the inner one has run. No operation waits for a packet's
// run, except the dequeues and waits that run packets themselves.
class TZK_API Tzk : private boost::noncopyable {
  public:
    virtual ~Tzk();

    // Interpreter thread only. Takes and runs the queued packets that the dequeue state mode
    // admits (see the class comment) and that are no typed command lines: without maxPackets
    // the ones queued before the call, with it at most that many. States 2 to 6 with nothing
    // admitted queued run one idle packet instead, when one is queued (so DEQUEUE_AT_PROMPT
    // runs that at most). Whether admitted work is still queued afterwards (false when nothing
    // was taken). std::invalid_argument "invalid dequeue mode: <n>" for a mode above 7. A
    // pending interrupt raises the host's interrupt exception before anything is taken.
    virtual bool dequeue(WhenToDequeue mode, boost::optional<size_t> maxPackets) = 0;
    // Interpreter thread only. The prompt: runs in the debug-prompt state when the host's input
    // requester is a debugger's (1 or 3), else in the non-debug one, the queued packets that the
    // state admits from the served stream, in queue order, until the first typed command line,
    // which it evaluates through evalFn in the workspace ws (none: the current one) and then
    // returns. Without a typed line it runs what was queued before the call; with input from
    // client stream 0 (requester 2) also what is queued meanwhile. With nothing for the prompt
    // it runs idle packets one at a time, and when nothing is left it publishes the input
    // request. The served stream is the requester's: 0 for requester 2, else any; a
    // clientStreamID of TZK_STREAM_NONE serves none. True when a typed command line ran (an
    // incomplete one included: the next prompt asks for the rest). An empty evalFn fails a typed
    // line with boost::bad_function_call as its error. A pending interrupt raises the host's
    // interrupt exception before anything is taken; an interrupt that a packet's run does not
    // catch passes out after the uncaught-interrupt event.
    virtual bool dequeue(boost::optional<inWorkSpace_tag* const> const& ws,
                         TzkStreamID clientStreamID, InterpreterEvalFunction const& evalFn) = 0;
    // Interpreter thread only. The prompt without a workspace or an evaluation function: as
    // above, a typed command line it takes fails with boost::bad_function_call.
    virtual bool dequeue(TzkStreamID clientStreamID) = 0;
    // Interpreter thread only. Command lines evaluate through evalFn (empty: the manager's
    // default evaluation) until the matching exitEvalScope. With notifyActivePacket the running
    // packet is told that a nested evaluation starts; when that fails, the scope is not entered
    // and the failure passes out.
    virtual void enterEvalScope(InterpreterEvalFunction const& evalFn, bool notifyActivePacket) = 0;
    // Interpreter thread only. Ends the innermost evaluation scope (the default evaluation at
    // the bottom stays); with notifyActivePacket the running packet is told that the nested
    // evaluation ended.
    virtual void exitEvalScope(bool notifyActivePacket) = 0;
    // Any thread. Whether shutdown has run.
    virtual bool hasShutdown() const = 0;
    // Any thread; once, later calls do nothing. Running packets are answered with the interrupt
    // status (4) as their error, queued ones with their Discarded event, and a waiting
    // interpreter is woken; packets delivered afterwards are answered as Discarded. Returns
    // without waiting for the interpreter's run, which unwinds on its own thread. Never throws.
    // The manager of a context also shuts down when the context ends.
    virtual void shutdown() = 0;
    // Any thread. The client stream of the innermost running packet; TZK_STREAM_ANY when none
    // runs.
    virtual TzkStreamID getActiveStreamID() = 0;
    // Any thread. True when no packet of mode 3 (for either prompt) is queued; otherwise, while
    // the host's prompt takes input from client stream 0 (requester 2), when no packet of that
    // stream is queued.
    virtual bool isWaitingForInput() = 0;
    // Any thread. Whether the prompt of the host's current input requester would find nothing
    // to run: no packet that it admits is queued, and no idle packet. The host then waits on
    // getPpeCondition().
    virtual bool isWaitingForAnotherPacket() const = 0;
    // Any thread. Wakes the interpreter's wait on the pending-events condition (a host's wait
    // for work, sleep, dequeueUntil).
    virtual void requestWakeup() = 0;
    // Any thread. Takes the queued packets of a client stream out of the queue (TZK_STREAM_ANY:
    // every one with a request; TZK_STREAM_NONE: none); each is answered with its Discarded
    // event. A call while another one runs takes nothing.
    virtual void removeStreamPackets(TzkStreamID streamID) = 0;
    // Interpreter thread only. Runs the packets named one of names, one at a time, until done()
    // is true (tested before each); while none is queued, waits 10 ms at a time on the
    // pending-events condition with the big lock given up. std::bad_function_call for an empty
    // done; std::logic_error for an empty name.
    virtual void dequeueUntil(std::unordered_set<std::u16string> const& names,
                              std::function<bool()> done) = 0;
    virtual void dequeueUntil(std::u16string name, std::function<bool()> done) = 0;
    // Interpreter thread only. Takes and runs the queued packets named one of names, whatever
    // their mode (under BOOTSTRAP_ONLY only bootstrap ones), in queue order: without maxPackets
    // the ones queued before the call, with it at most that many. The number taken; 0 at once
    // when none is queued under the names. std::logic_error "empty string is not a valid name for
    // a named packet" for an empty name.
    virtual size_t dequeueWithName(std::unordered_set<std::u16string> const& names,
                                   boost::optional<size_t> maxPackets) = 0;
    virtual size_t dequeueWithName(std::u16string const& name,
                                   boost::optional<size_t> maxPackets) = 0;
    // Interpreter thread only. The interpreter's pause: sleeps on the pending-events condition
    // for seconds, running the queued pause work at its start and whenever it is woken. +infinity
    // sleeps until woken for good; not a number, 0 or less returns at once.
    virtual void sleep(std::chrono::duration<double> seconds) = 0;
    // Any thread. Whether a packet named one of names is queued.
    virtual bool hasPacketsWithName(std::unordered_set<std::u16string> const& names) = 0;
    // Any thread. Cancels the packet of identifier id: a queued one is taken out and answered
    // with its Discarded event (DISCARDED); a running one is interrupted when cancelIfRunning
    // (INTERRUPTED; it answers when its run ends), else left alone (LEFT_ALONE). The later
    // commands of a typed line of several are left alone. NOT_FOUND when this manager has no
    // such packet.
    virtual cmddistributor::IIPCancelReply::CancelStatus cancel(IDType const& id,
                                                                bool cancelIfRunning) = 0;
    // Any thread. The manager's runtime context.
    virtual WylID getWylID() const = 0;
    // Interpreter thread only. The text of an incomplete code block, which the next typed line
    // continues; empty when none is pending.
    virtual void setIncompleteCommand(std::u16string command) = 0;
    virtual std::u16string getIncompleteCommand() const = 0;
    // Any thread. The host's interrupt state that the manager's packets and waits test (the
    // host raises an interrupt through it); fixed at construction.
    virtual std::shared_ptr<InterruptStateData>& getInterruptStateData() = 0;
    // Any thread. The pending-events condition that the interpreter waits on; deliveries and
    // requestWakeup notify it. Fixed at construction.
    virtual boost::shared_ptr<services::system_events::PpeCondition> getPpeCondition() = 0;
    // Any thread. Whether the permission to run is BOOTSTRAP_ONLY, PREWARM_AND_BOOTSTRAP_ONLY.
    virtual bool isBootstrapOnly() = 0;
    virtual bool isPrewarmAndBootstrapOnly() = 0;
    // Any thread. Sets what the dequeues may run (see the class comment; ALL at construction);
    // a change is announced on the manager's own event manager. std::invalid_argument for a
    // level above ALL.
    virtual void setPermissionLevel(PermissionToRun level) = 0;
    // Any thread. Takes every queued packet that is not for the bootstrap out of the queue and
    // interrupts it and every running one that is not; each taken packet is answered with its
    // Discarded event.
    virtual void cancelAllExceptBootstrap() noexcept = 0;
    // Any thread. Whether the innermost running packet has been interrupted; false when none
    // runs.
    virtual bool isCurrentPacketInterrupted() = 0;
    // Any thread. A value the host keeps with the manager (0 at construction).
    virtual void setInterpreterContext(uint64_t context) = 0;
    virtual uint64_t getInterpreterContext() noexcept = 0;

    // Finds or makes the queue manager of a runtime context; any thread, one manager per context
    // also under concurrent first use. Called in a virtual-machine scope (the interpreter
    // thread's), the new manager is kept in that context's storage and shuts down when the
    // context ends; otherwise only the registry holds it.
    static std::shared_ptr<Tzk> create(WylID id);
    // The manager of the calling context; empty when there is none.
    static std::shared_ptr<Tzk> getCurrent();
    // The manager of a context; std::invalid_argument "cannot find TZK for WylID: <id>" when
    // there is none.
    static std::shared_ptr<Tzk> getInstance(WylID id);
    // The manager of the calling context; std::logic_error when there is none. The reference
    // stays valid only while the manager is owned elsewhere (registry or context storage).
    static Tzk& instance();
    // Forgets the cached watch record of an event manager.
    static void releaseResources(boost::shared_ptr<EventMgr> const& em);
    // Registers deliver, cancel, run-now and dequeue-by-name with the host (loading the library
    // does so already).
    static void setupTzkFcnPtrs();

  protected:
    Tzk();
};

// The queue manager with the operations of the interpreter's queue-engine interface.
class TZK_API TzkQE : public Tzk {
  public:
    ~TzkQE() override;

    // Any thread. Takes the queue manager's lock and lets it go at once: returns (true) once no
    // other thread holds it.
    virtual bool waitForQueueLock() = 0;
    // Any thread. Empties the execution stack and the queue: each running packet is answered
    // with status as its error (none for 0), each queued one with its Discarded event.
    virtual void flushQueued(inExecutionStatus status) = 0;
    // Interpreter thread only. The queue engine's prompt: runs the queued packets of the served
    // stream (as the prompt's), whatever their mode, in queue order and at most what was queued
    // before the call, until the first typed command line, which it evaluates through evalFn in
    // the workspace ws (none: the current one). True when a typed line ran. A pending interrupt
    // raises the host's interrupt exception before anything is taken.
    virtual bool qeDequeue(boost::optional<inWorkSpace_tag* const> const& ws,
                           TzkStreamID clientStreamID, InterpreterEvalFunction const& evalFn) = 0;
    // Any thread. Whether the debugger of a context is active: the context's own flag when the
    // host keeps one, else the host's answer (here: the process-wide predicate, false without
    // one).
    virtual bool isDebuggerCurrentlyActive(WylID id) const;

    // The current manager, made for the default context when there is none.
    static TzkQE& qeInstance();
    // Installs the process-wide debugger-active predicate.
    static void setIsDebuggerActivePtr(bool (*predicate)(WylID));

  protected:
    TzkQE();
};

// The library's wiring into the host, as done when it is loaded: the pending-events and
// work-procedure callbacks, and deliver, cancel, run-now and dequeue-by-name.
TZK_API void initialize();

// Publishes an input-request event for the manager of the calling thread's context;
// std::invalid_argument when that context has none.
TZK_API void publishTzkInputRequestEvent();

}  // namespace tzk
