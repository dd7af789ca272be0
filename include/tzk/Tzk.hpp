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

// The queue manager of one runtime context as the host sees it. The order of the virtual
// operations is binding: the host calls through it.
class TZK_API Tzk : private boost::noncopyable {
  public:
    virtual ~Tzk();

    virtual bool dequeue(WhenToDequeue mode, boost::optional<size_t> maxPackets) = 0;
    virtual bool dequeue(boost::optional<inWorkSpace_tag* const> const& ws,
                         TzkStreamID clientStreamID, InterpreterEvalFunction const& evalFn) = 0;
    virtual bool dequeue(TzkStreamID clientStreamID) = 0;
    virtual void enterEvalScope(InterpreterEvalFunction const& evalFn, bool notifyActivePacket) = 0;
    virtual void exitEvalScope(bool notifyActivePacket) = 0;
    virtual bool hasShutdown() const = 0;
    virtual void shutdown() = 0;
    virtual TzkStreamID getActiveStreamID() = 0;
    virtual bool isWaitingForInput() = 0;
    virtual bool isWaitingForAnotherPacket() const = 0;
    virtual void requestWakeup() = 0;
    virtual void removeStreamPackets(TzkStreamID streamID) = 0;
    virtual void dequeueUntil(std::unordered_set<std::u16string> const& names,
                              std::function<bool()> done) = 0;
    virtual void dequeueUntil(std::u16string name, std::function<bool()> done) = 0;
    virtual size_t dequeueWithName(std::unordered_set<std::u16string> const& names,
                                   boost::optional<size_t> maxPackets) = 0;
    virtual size_t dequeueWithName(std::u16string const& name,
                                   boost::optional<size_t> maxPackets) = 0;
    virtual void sleep(std::chrono::duration<double> seconds) = 0;
    virtual bool hasPacketsWithName(std::unordered_set<std::u16string> const& names) = 0;
    virtual cmddistributor::IIPCancelReply::CancelStatus cancel(IDType const& id,
                                                                bool cancelIfRunning) = 0;
    virtual WylID getWylID() const = 0;
    virtual void setIncompleteCommand(std::u16string command) = 0;
    virtual std::u16string getIncompleteCommand() const = 0;
    virtual std::shared_ptr<InterruptStateData>& getInterruptStateData() = 0;
    virtual boost::shared_ptr<services::system_events::PpeCondition> getPpeCondition() = 0;
    virtual bool isBootstrapOnly() = 0;
    virtual bool isPrewarmAndBootstrapOnly() = 0;
    virtual void setPermissionLevel(PermissionToRun level) = 0;
    virtual void cancelAllExceptBootstrap() noexcept = 0;
    virtual bool isCurrentPacketInterrupted() = 0;
    virtual void setInterpreterContext(uint64_t context) = 0;
    virtual uint64_t getInterpreterContext() noexcept = 0;

    // Finds or makes the queue manager of a runtime context.
    static std::shared_ptr<Tzk> create(WylID id);
    // The manager of the calling context; empty when there is none.
    static std::shared_ptr<Tzk> getCurrent();
    // The manager of a context; std::invalid_argument when there is none.
    static std::shared_ptr<Tzk> getInstance(WylID id);
    // The manager of the calling context; std::logic_error when there is none. The reference
    // stays valid only while the manager is owned elsewhere (registry or context storage).
    static Tzk& instance();
    // Forgets the cached watch record of an event manager.
    static void releaseResources(boost::shared_ptr<EventMgr> const& em);
    // Registers deliver, cancel, run-now and dequeue-by-name with the host.
    static void setupTzkFcnPtrs();

  protected:
    Tzk();
};

// The queue manager with the operations of the interpreter's queue-engine interface.
class TZK_API TzkQE : public Tzk {
  public:
    ~TzkQE() override;

    virtual bool waitForQueueLock() = 0;
    virtual void flushQueued(inExecutionStatus status) = 0;
    virtual bool qeDequeue(boost::optional<inWorkSpace_tag* const> const& ws,
                           TzkStreamID clientStreamID, InterpreterEvalFunction const& evalFn) = 0;
    virtual bool isDebuggerCurrentlyActive(WylID id) const;

    // The current manager, made for the default context when there is none.
    static TzkQE& qeInstance();
    // Installs the process-wide debugger-active predicate.
    static void setIsDebuggerActivePtr(bool (*predicate)(WylID));

  protected:
    TzkQE();
};

// The library's wiring into the host, as done when it is loaded.
TZK_API void initialize();

// Publishes an input-request event for the current context.
TZK_API void publishTzkInputRequestEvent();

}  // namespace tzk
