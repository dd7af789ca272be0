#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "tzk/PacketInfo.hpp"

namespace tzk {

class DefaultTzk;

// A packet without a request that a dequeue queues behind the work it wants to drain: running it
// only records that it ran and pops it off its queue manager's execution stack. It publishes no
// events and sends no result.
//
// Threads: run and asked whether it ran on the interpreter's thread; cancellation and shutdown
// may discard, interrupt or answer it from any thread, which does nothing.
class MarkerPacketInfo : public IntermediatePacketInfo {
  public:
    explicit MarkerPacketInfo(std::shared_ptr<DefaultTzk> owner);
    ~MarkerPacketInfo() override;

    bool hasNextPacket() const override;
    bool isUserEval() const override;
    // The one marker packet that every marker shares.
    boost::shared_ptr<cmddistributor::IIP const> const& getIIP() const override;
    void execute(inWorkSpace_tag* const ws,
                 boost::shared_ptr<IntermediatePacketInfo> const& previous,
                 WhenToDequeue mode) override;
    bool isPluginInstanceOf(std::string const& pluginType) const override;
    void discard() override;
    bool isInterrupted() const override;
    bool isFollowUp() const override;
    void reportResult(boost::optional<cmddistributor::RuntimeException> const& error,
                      WhenToDequeue mode) override;
    // std::logic_error "Method not implemented.": a marker has no requester.
    boost::shared_ptr<EventMgr> getEventMgr() const override;
    bool isMarker() const override;
    void sendStarted() override;
    void sendSuspended() override;
    void sendResumed() override;
    void sendDiscarded() override;
    void sendRequeued() override;
    void sendReactivated() override;
    void enterNestedEvaluation() override;
    void exitNestedEvaluation() override;

    // Whether the marker has run.
    bool hasExecuted() const;

  private:
    std::atomic<bool> executed_{false};  // atomic, any thread
    // Fixed at construction. Weak: the marker sits in its owner's queue, so owning the owner
    // would keep both alive.
    std::weak_ptr<DefaultTzk> owner_;
};

}  // namespace tzk
