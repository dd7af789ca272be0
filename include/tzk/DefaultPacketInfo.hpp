#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "Tolvarind/QException.hpp"
#include "Tolvarind/System.hpp"
#include "capabilities/CapabilityList.hpp"
#include "foundation/exception/IUserException.hpp"
#include "foundation/msg_svc/exchange/Routing.hpp"
#include "nvutil/ScopedFactoryRegistration.hpp"
#include "nvutil/cmddistributor/EnqueueSettings.hpp"
#include "nvutil/cmddistributor/IIPStateEvent.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "tzk/Export.hpp"
#include "tzk/PacketInfo.hpp"
#include "tzk/PluginOptions.hpp"
#include "tzk/PluginRegistry.hpp"
#include "tzk/SmallMutex.hpp"
#include "tzk/Types.hpp"

struct InterruptStateData;

namespace bvn::scheduler {
class Connection;
class Scheduler;
}  // namespace bvn::scheduler

namespace services::state {
class ImpersonationState;
}  // namespace services::state

namespace nvutil::tracelogger {
class IIPTraceLogger;
}  // namespace nvutil::tracelogger

namespace tzk {

class CrashTexts;
class DefaultTzk;
class IIPSinkManagement;
class Watches;

// Ends an output routing when its owner lets go of it (packets/IIPSinkManagement.cpp).
struct EndSinkRouting {
    void operator()(IIPSinkManagement* routing) const noexcept;
};
// The owner of an output routing: the routing's sinks come off the streams when it lets go.
using SinkRouting = std::unique_ptr<IIPSinkManagement, EndSinkRouting>;

// The construction record of a packet object: everything the requester asked for in the
// enqueue message, with the plugin creator of the packet's plugin type. The event manager and the
// routing are copied in; the impersonator, the group names and the tags are moved in.
class TZK_API PacketInfoArgs {
  public:
    PacketInfoArgs(PluginOptions options_, WylID const& wylId_, std::shared_ptr<DefaultTzk> owner_,
                   PluginCreator createPlugin_, boost::shared_ptr<EventMgr> const& eventMgr_,
                   foundation::msg_svc::exchange::Routing const& routing_,
                   capabilities::CapabilityList capabilities_,
                   std::shared_ptr<cmddistributor::Impersonable>&& impersonator_,
                   bool okToFlushSparingly_, bool suppressDebugControlOutput_,
                   boost::optional<uint64_t> rowSize_, boost::optional<uint64_t> colSize_,
                   bool allowAutoCancel_, std::chrono::milliseconds maxRunTime_,
                   std::vector<std::string>&& groupNames_,
                   std::unordered_map<std::u16string, IDType>&& tags_)
        : options(std::move(options_)),
          wylId(wylId_),
          owner(std::move(owner_)),
          createPlugin(std::move(createPlugin_)),
          eventMgr(eventMgr_),
          routing(routing_),
          capabilities(capabilities_),
          impersonator(std::move(impersonator_)),
          okToFlushSparingly(okToFlushSparingly_),
          suppressDebugControlOutput(suppressDebugControlOutput_),
          rowSize(rowSize_),
          colSize(colSize_),
          allowAutoCancel(allowAutoCancel_),
          maxRunTime(maxRunTime_),
          groupNames(std::move(groupNames_)),
          structuredOutputEventTags(std::move(tags_)) {}
    PacketInfoArgs(PacketInfoArgs const& other);
    PacketInfoArgs(PacketInfoArgs&& other) noexcept = default;
    ~PacketInfoArgs() = default;

    PluginOptions options;
    WylID wylId;
    std::shared_ptr<DefaultTzk> owner;
    PluginCreator createPlugin;  // may be empty: the packet then has no plugin
    boost::shared_ptr<EventMgr> eventMgr;
    foundation::msg_svc::exchange::Routing routing;
    capabilities::CapabilityList capabilities;
    std::shared_ptr<cmddistributor::Impersonable> impersonator;
    bool okToFlushSparingly;
    bool suppressDebugControlOutput;
    boost::optional<uint64_t> rowSize;
    boost::optional<uint64_t> colSize;
    bool allowAutoCancel;
    std::chrono::milliseconds maxRunTime;  // negative: no limit
    std::vector<std::string> groupNames;
    std::unordered_map<std::u16string, IDType> structuredOutputEventTags;
};

// The switch for the interpreter's debug-control output, with a process-wide hook that can take
// its place, and the suppression flag of a packet: while the flag is set the packet publishes no
// state event and answers nobody (the follow-up commands of a command line being stopped).
class TZK_API MockableSuppressDebugControl {
  public:
    using Suppressor = void (*)(bool);

    static Suppressor getDebugControlSuppressor();
    // Installs hook (null: none) and returns the one it replaces.
    static Suppressor setDebugControlSuppressor(Suppressor hook);
    // Through the hook when one is installed, else the interpreter bridge's switch (nothing
    // without a bridge).
    static void suppressDebugControl(bool suppress);

  protected:
    MockableSuppressDebugControl() = default;
    ~MockableSuppressDebugControl() = default;

    bool isSuppressed() const { return suppressed_.load(); }
    void setSuppressed() { suppressed_.exchange(true); }

  private:
    std::atomic<bool> suppressed_{false};
};

// The packet object of one queued request: owns the plugin that runs it, remembers what the
// requester asked for, holds the packet's interrupt state, runs it (execute), announces its
// state changes and answers its requester exactly once.
//
// Threads: execute, the state changes and the result run on the interpreter's thread; interrupt
// and discard may come from any thread (cancel, shutdown), and shutdown may answer a packet
// while it runs: that answer leaves what the run switched on (routings, request identifier,
// impersonator, window size) to the run's thread, which switches it off as it unwinds, through
// sendResult. The packet mutex guards the interrupted flag and the nested packet. Lock order:
// the queue manager's lock before a packet's mutex, an outer packet's before its nested
// packet's; nothing is called on another packet or on the queue manager while the mutex is held
// (interrupt reaches the nested packet after letting it go). A run starts only after a look,
// under the queue manager's lock, that the packet is neither discarded nor answered; interrupt
// raises the context's interrupt request only for a packet that has not finished, looked at
// under the packet mutex, under which every end of the packet lowers the request after marking
// it finished.
// sinksMutex_ guards the stack of output routings only; no other lock is taken while it is
// held.
class TZK_API DefaultPacketInfo : public IntermediatePacketInfo,
                                  protected MockableSuppressDebugControl {
  public:
    using Factory = PacketInfoFactory;
    using IIPResult = cmddistributor::IIPResult;
    using RuntimeException = cmddistributor::RuntimeException;
    using SuspendedEvent = cmddistributor::IIPSuspendedEvent;
    using StartedEvent = cmddistributor::IIPStartedEvent;
    using ResumedEvent = cmddistributor::IIPResumedEvent;
    using RequeuedEvent = cmddistributor::IIPRequeuedEvent;
    using ReactivatedEvent = cmddistributor::IIPReactivatedEvent;
    using DiscardedEvent = cmddistributor::IIPDiscardedEvent;

    // The packet object for a delivered packet, made by the factory registered for its plugin
    // type; empty for a missing request, an unregistered type or a factory that fails (which is
    // logged). Throws nothing of its own.
    static boost::shared_ptr<IntermediatePacketInfo> create(
        PluginOptions options, WylID const& wylId, std::shared_ptr<DefaultTzk> owner,
        boost::shared_ptr<EventMgr> eventMgr, foundation::msg_svc::exchange::Routing routing,
        capabilities::CapabilityList capabilities,
        std::shared_ptr<cmddistributor::Impersonable> impersonator, bool okToFlushSparingly,
        bool suppressDebugControlOutput, boost::optional<uint64_t> rowSize,
        boost::optional<uint64_t> colSize, bool allowAutoCancel,
        std::chrono::milliseconds maxRunTime, std::vector<std::string> groupNames,
        std::unordered_map<std::u16string, IDType> structuredOutputEventTags);
    // The same from a construction record whose plugin creator is left to the factory: what
    // enqueue builds once, so that the settings are not passed on one by one again.
    static boost::shared_ptr<IntermediatePacketInfo> create(PacketInfoArgs&& args);

    // The registry's lookup and registration under the names of this class.
    static std::unique_ptr<BaseTzkPlugin> createPlugin(std::string const& name,
                                                       PluginOptions options, WylID const& wylid) {
        return createRegisteredPlugin(name, std::move(options), wylid);
    }
    static nvutil::ScopedFactoryRegistration registerFactory(
        char const* name, boost::shared_ptr<Factory const> const& factory) {
        return registerPacketInfoFactory(name, factory);
    }

    // Builds the packet from the record, which it takes over (the second copies it first); a
    // plugin creator that throws makes the constructor throw. The event manager must not be
    // empty.
    explicit DefaultPacketInfo(PacketInfoArgs&& args);
    explicit DefaultPacketInfo(PacketInfoArgs const& args);
    // An unfinished packet reports itself Discarded. Never throws.
    ~DefaultPacketInfo() override;
    DefaultPacketInfo(DefaultPacketInfo const&) = delete;
    DefaultPacketInfo& operator=(DefaultPacketInfo const&) = delete;

    // ---- IntermediatePacketInfo, in slot order
    bool hasNextPacket() const override { return false; }
    bool isUserEval() const override { return false; }
    boost::shared_ptr<cmddistributor::IIP const> const& getIIP() const override { return iip_; }
    IDType getID() const override { return id_; }
    void execute(inWorkSpace_tag* const ws,
                 boost::shared_ptr<IntermediatePacketInfo> const& previous,
                 WhenToDequeue mode) override;
    bool isPluginInstanceOf(std::string const& pluginType) const override;
    void discard() override;
    bool isInterrupted() const override;
    bool isFollowUp() const override { return false; }
    void reportResult(boost::optional<RuntimeException> const& error, WhenToDequeue mode) override;
    boost::shared_ptr<EventMgr> getEventMgr() const override { return eventMgr_; }
    WylID getWylID() const override { return wylId_; }
    void interrupt() override;
    void sendStarted() override;
    void sendSuspended() override;
    void sendResumed() override;
    void sendDiscarded() override;
    void sendRequeued() override;
    void sendReactivated() override;
    // Routes the packet's streams to the command window and stops its run-time count while a
    // nested evaluation runs; exitNestedEvaluation undoes both.
    void enterNestedEvaluation() override;
    void exitNestedEvaluation() override;
    void setNestedPacket(boost::shared_ptr<IntermediatePacketInfo> nested) noexcept override;
    void unsetNestedPacket() noexcept override;
    bool allowAutoCancel() const override { return allowAutoCancel_; }
    void setCapabilityFlag(bool value) override;
    void setInterruptPending() override;
    void clearInterruptPending() override;

    // ---- Added by this class, in slot order
    // Takes the packet off its queue manager's execution stack and answers the requester. Only
    // the first call answers; a later one lowers the packet's interrupt request and, on the
    // thread that runs the packet, switches off what an answer from another thread left on.
    virtual void sendResult(std::unique_ptr<IIPResult> result, WhenToDequeue mode) const;
    // The state changes. An empty event means nobody subscribed: the change still happens,
    // nothing is published.
    virtual void sendEvent(boost::shared_ptr<SuspendedEvent const> const& event) const;
    virtual void sendEvent(boost::shared_ptr<StartedEvent const> const& event) const;
    virtual void sendEvent(boost::shared_ptr<ResumedEvent const> const& event) const;
    virtual void sendEvent(boost::shared_ptr<RequeuedEvent const> const& event) const;
    virtual void sendEvent(boost::shared_ptr<ReactivatedEvent const> const& event) const;
    virtual void sendEvent(boost::shared_ptr<DiscardedEvent const> const& event) const;
    // Forwards to the plugin's, when the packet holds one.
    virtual void processQFileError();

  protected:
    // The results of the failures of a run, one per kind. These make the result from the
    // converted error; printing the error and publishing it as a printable error are added
    // with the error printing.
    virtual std::unique_ptr<IIPResult> processUnhandledException() const;
    virtual std::unique_ptr<IIPResult> processUnhandledException(char const* message) const;
    virtual std::unique_ptr<IIPResult> processUnhandledException(std::exception const& e) const;
    virtual std::unique_ptr<IIPResult> processUnhandledException(std::bad_alloc const& e) const;
    virtual std::unique_ptr<IIPResult> processUnhandledException(
        foundation::core::except::IUserException const& e) const;
    virtual std::unique_ptr<IIPResult> processUnhandledException(
        Tolvarind::QException::InterruptExceptionEnvelope const& e) const;
    virtual std::unique_ptr<IIPResult> processUnhandledException(
        Tolvarind::QException::QExceptionEnvelope const& e,
        boost::optional<std::u16string> commandText) const;
    // Printers of an interpreter error and of an interrupt; they print nothing yet.
    virtual void processUnhandledQException(Tolvarind::QException::QExceptionEnvelope const& e,
                                            boost::optional<std::u16string> commandText) const;
    virtual void processUnhandledInterrupt(Tolvarind::System::InterruptException const& e) const;

  public:
    // The interpreter's last error; kept by the command-line packet only.
    virtual void setLastError(Tolvarind::QException::QExceptionEnvelope const& error);
    virtual void setLastErrorWithStack(Tolvarind::QException::QExceptionEnvelope const& error);

    // ---- Queries
    // The owning queue manager; empty when it is gone.
    std::shared_ptr<DefaultTzk> getTzk() const;
    // The owner's interrupt state; empty when the owner is gone.
    std::shared_ptr<InterruptStateData> getInterruptStateData() const;
    // The owner's packet trace logger, which keeps the owner alive while it is held; empty when
    // the owner is gone (the record is then skipped).
    std::shared_ptr<nvutil::tracelogger::IIPTraceLogger const> getTraceLogger() const;
    // The plugin; empty without one or after discard.
    boost::shared_ptr<BaseTzkPlugin> getPlugin() const;
    capabilities::CapabilityList getCapabilities() const { return capabilities_; }
    bool getCapabilityFlag() const { return capabilityFlag_.load(); }
    std::string const& getCrashKey() const;
    std::string const& getCrashValue() const;
    std::chrono::milliseconds getMaxRunTime() const {
        return extras_ ? extras_->maxRunTime : noRunTimeLimit;
    }
    std::vector<std::string> const& getGroupNames() const;
    foundation::msg_svc::exchange::Routing const& getRouting() const { return routing_; }
    bool isDiscarded() const { return discarded_.load(); }
    // A result, a Requeued or a Discarded event was sent.
    bool isFinished() const { return finished_.load(); }
    // The requester was answered with a result.
    bool hasSentResult() const { return resultSent_.load(); }

  protected:
    // A follow-up packet of a command line: built from args without calling its plugin creator,
    // sharing first's plugin and crash-report strings, so that a follow-up copies neither the
    // plugin's command text nor its hexadecimal form.
    DefaultPacketInfo(PacketInfoArgs args, DefaultPacketInfo const& first);

  private:
    // What the two constructors share; the plugin and the crash texts are made or shared.
    struct Made {
        boost::shared_ptr<BaseTzkPlugin> plugin;
        // Empty for a packet of its own request: its texts are made when it runs.
        std::shared_ptr<CrashTexts const> crashTexts;
        // The record's packet and identifier: the plugin takes the record's options.
        boost::shared_ptr<cmddistributor::IIP const> iip;
        IDType id;
    };
    DefaultPacketInfo(PacketInfoArgs&& args, Made&& made);

  protected:
    // The suppression flag, for the command-line packet.
    using MockableSuppressDebugControl::isSuppressed;
    using MockableSuppressDebugControl::setSuppressed;
    // The end of a packet that dies unfinished: its Discarded event, through the packet's own
    // sendEvent. The destructor calls it, by which time a derived packet's overrides no longer
    // run; a derived packet whose Discarded handling does more calls it first, from its own
    // destructor. Does nothing once the packet has finished. Never throws.
    void discardUnfinished() noexcept;
    // Whether the packet runs on another thread than the caller's (the thread that pushed its
    // routings): a shutdown or a flush that answers a running packet. What the run switched on
    // for the interpreter is then the run's to switch off, as it unwinds.
    bool runsElsewhere() const noexcept;
    // Whether the calling thread switched the run's settings on (request identifier,
    // impersonator, command-window size) and has not switched them off yet: the run that
    // unwinds after another thread answered it.
    bool switchedOnHere() const noexcept;

  private:
    // The state changes are const operations of the packet's interface, yet they switch the
    // packet's interrupt request through its (overridable) operations. Packet objects are
    // never made const.
    DefaultPacketInfo& self() const { return const_cast<DefaultPacketInfo&>(*this); }
    template <class E>
    void sendStateEvent();
    // The plugin's result for the error (a plain result without a plugin).
    std::unique_ptr<IIPResult> resultFor(boost::shared_ptr<BaseTzkPlugin> const& plugin,
                                         boost::optional<RuntimeException> const& error) const;
    void applyCommandWindowSize() const;
    void resetCommandWindowSize() const;
    // Answers the run whose start failed (called from the handler of that failure) and resumes
    // the previous packet.
    void answerFailedStart(boost::shared_ptr<IntermediatePacketInfo> const& previous,
                           WhenToDequeue mode) noexcept;
    void applyRequestId() const;
    void restoreRequestId() const;
    // For a packet with a time limit only (it has its extras).
    void armTimeout() const;
    // Withdraws the time-out; waits for a callback in flight unless told not to.
    void withdrawTimeout(bool wait = true) const;
    // Publishes the completed events and answers; trace is the owner's packet trace logger,
    // which the caller keeps alive (null when the owner is gone).
    void deliverResult(std::unique_ptr<IIPResult> result, WhenToDequeue mode,
                       nvutil::tracelogger::IIPTraceLogger const* trace) const;
    // The crash-report texts, made on first use and never replaced: the reference stays good
    // as long as the packet.
    std::shared_ptr<CrashTexts const> const& crashTexts() const;
    // The packet's output routings. pushSinks routes both streams anew: to the packet's own
    // sinks with its IIP, else to the command window. flushTopSinks forwards what the newest
    // routing holds; popSinks flushes the newest and ends it. The managements are made and end
    // outside sinksMutex_: they take the big lock.
    void pushSinks(bool withIIP) const;
    void flushTopSinks() const;
    void popSinks() const;
    // Flushes and ends every routing left, newest first.
    void popAllSinks() const noexcept;
    // The same on the thread that pushed the routings; on any other (shutdown answering a
    // running packet) nothing: the run ends them as it unwinds, since ending one takes the big
    // lock, which the run holds.
    void popOwnSinks() const noexcept;
    static void endRoutings(SinkRouting left) noexcept;

    // What a request without a time limit asks for.
    static constexpr std::chrono::milliseconds noRunTimeLimit{-1};

    // What few packets have: made at construction only for a packet with a maximum run time
    // other than the one of no limit, an impersonator, a command-window size, group names or
    // structured-output tags, so that a plain packet pays no allocation for them.
    struct Extras {
        ~Extras();

        // Fixed at construction.
        std::chrono::milliseconds maxRunTime{noRunTimeLimit};  // negative: no limit
        std::shared_ptr<services::state::ImpersonationState> impersonation;
        boost::optional<uint64_t> rowSize;
        boost::optional<uint64_t> colSize;
        std::vector<std::string> groupNames;
        std::unordered_map<std::u16string, IDType> structuredOutputEventTags;
        // The time-out, guarded by timeoutMutex_: armed by Started, withdrawn by the result and
        // at destruction.
        std::unique_ptr<bvn::scheduler::Connection> timeoutConnection;
        std::shared_ptr<bvn::scheduler::Scheduler> scheduler;
    };
    // The extras of the record's packet; empty when it has none. Takes what it keeps from args.
    static std::unique_ptr<Extras> makeExtras(PacketInfoArgs& args);
    std::shared_ptr<services::state::ImpersonationState> const& impersonation() const;
    std::unordered_map<std::u16string, IDType> const& structuredOutputEventTags() const;

    // What only a packet that runs needs: made when it first runs (or is asked for its crash
    // texts), at construction for a follow-up packet that shares its first packet's texts, and
    // kept until the packet ends, so that a queued packet carries none of it and a packet that
    // shutdown answers from another thread finds it in place. A packet's own crash texts are
    // made in the same block, so that what shares them (a command line's follow-ups, the crash
    // report) keeps the block; what it holds of other packets ends with the packet (releaseRun).
    // The block is not cleared when made: every member has its own initial value.
    struct Run {
        // The newest output routing; each routing holds the one below it, and the thread that
        // pushed the newest (the interpreter's), which alone ends them while the packet runs.
        // Guarded by sinksMutex_.
        SinkRouting topSinks;
        std::thread::id sinksThread;
        // The crash-report texts, shared with the follow-up packets of a command line (the text
        // can be long): setting them for each command copies nothing. Never replaced once made.
        // Guarded by mutex_.
        std::shared_ptr<CrashTexts const> crashTexts;
        // The request identifier that the run replaced, and the thread whose identifier it is
        // and that has not given it back yet (none when there is nothing to give back). Guarded
        // by timeoutMutex_.
        IDType savedRequestId;
        std::thread::id requestIdThread;
        // What the event manager counted right after the Started event was published; all bits
        // set before. Atomic, any thread.
        std::atomic<uint64_t> eventStamp{~uint64_t{0}};
        // The packet that runs while this one is suspended under it. Guarded by mutex_.
        boost::shared_ptr<IntermediatePacketInfo> nested;
        // The packet's hold on its record: set when the record is made, let go by releaseRun.
        std::shared_ptr<Run> self;
    };
    // The block every run record is made in, with the packet's own crash texts
    // (DefaultPacketInfo.cpp).
    struct RunWithTexts;
    // The run record, made on first use; what only reads it takes null for none made yet.
    Run& run() const;
    // At the packet's end: lets go of what the record holds of other packets and of the
    // packet's hold on it.
    void releaseRun() noexcept;
    Run* madeRun() const noexcept { return run_.load(); }

    // The members are ordered by size, so that the packet object carries little padding.
    // The flags fill the word after the base classes' (the suppression flag's) byte.
    std::atomic<bool> discarded_{false};         // atomic, any thread
    mutable std::atomic<bool> finished_{false};  // atomic, any thread
    // Set by the first result: the requester is answered once, even when shutdown answers a
    // packet that is still running and its run answers again as it unwinds.
    mutable std::atomic<bool> resultSent_{false};  // atomic, any thread
    std::atomic<bool> capabilityFlag_;             // atomic, any thread
    bool interrupted_ = false;                     // guarded by mutex_
    bool flushSparingly_ : 1;                      // fixed at construction
    bool suppressDebugControlOutput_ : 1;          // fixed at construction
    bool allowAutoCancel_ : 1;                     // fixed at construction
    // Guarded by pluginMutex_; released by discard, so that discard on another thread never
    // races with a run (which holds a reference of its own for its whole length).
    boost::shared_ptr<BaseTzkPlugin> plugin_;
    std::weak_ptr<DefaultTzk> owner_;                   // fixed at construction
    boost::shared_ptr<EventMgr> eventMgr_;              // fixed at construction
    boost::shared_ptr<cmddistributor::IIP const> iip_;  // fixed at construction
    IDType id_;                                         // fixed at construction
    boost::shared_ptr<Watches> watches_;                // fixed at construction
    foundation::msg_svc::exchange::Routing routing_;    // fixed at construction
    // Owned by the packet; set once, by run(). Shutdown may answer, and so pop the routings and
    // read the saved request identifier, from another thread than the interpreter's.
    mutable std::atomic<Run*> run_{nullptr};     // atomic, any thread
    std::unique_ptr<Extras> const extras_;       // fixed at construction; may be empty
    WylID wylId_;                                // fixed at construction
    capabilities::CapabilityList capabilities_;  // fixed at construction
    mutable SmallMutex pluginMutex_;             // guards plugin_
    mutable SmallMutex mutex_;                   // the packet mutex
    mutable SmallMutex sinksMutex_;              // guards the run record's routings
    // Guards the time-out (the extras' connection and scheduler) and the run record's saved
    // request identifier (shutdown may answer from another thread).
    mutable SmallMutex timeoutMutex_;
};

}  // namespace tzk
