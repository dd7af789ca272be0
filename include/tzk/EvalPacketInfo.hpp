#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "tzk/DefaultPacketInfo.hpp"
#include "tzk/Export.hpp"

namespace foundation::core::util {
class scope_guard;
}  // namespace foundation::core::util

namespace tzk::ioreadline {

class EvalPacketInfo;

// Holds the link to the packet of the next command. As the first base of EvalPacketInfo it is
// built before and released after the DefaultPacketInfo part, so a packet's own end-of-life
// handling runs before the rest of its chain is released. The chain behind it is released one
// packet at a time, never recursively, so a line of any length can be let go.
//
// Threads: the link is EvalPacketInfo's, under its guardMutex_ once the packet is shared.
class TZK_API ShouldBeDestroyedAfterDPI {
  protected:
    ShouldBeDestroyedAfterDPI();
    ~ShouldBeDestroyedAfterDPI();
    ShouldBeDestroyedAfterDPI(ShouldBeDestroyedAfterDPI const&) = delete;
    ShouldBeDestroyedAfterDPI& operator=(ShouldBeDestroyedAfterDPI const&) = delete;

    // guarded by the EvalPacketInfo's guardMutex_ (set without it before the packet is shared,
    // and read without it by the destructor, the last owner)
    boost::shared_ptr<EvalPacketInfo> nextPacket_;
};

// The packet object of a command line that a user typed. A line of several commands runs as a
// chain of packets, one per command, built when the first one starts: all share the first
// packet's plugin, request, identifier, mode and name. After a command succeeds the next packet
// goes to the front of the queue; only the last command, or the first that fails, answers the
// request, and a failing command silences the packets after it. The requester sees one Started
// event, a Requeued and a Reactivated event between commands, and one result.
//
// Threads: as DefaultPacketInfo: the run, the follow-ups and the chain's answer are on the
// interpreter's thread; discard and shutdown's answer may come from any thread while the packet
// runs, and leave the line's end (the plugin's post, the capability list given back) to the run,
// which does it as it unwinds. guardMutex_ guards the capability guard and the link to the next
// packet, and is held only to read or swap them (nothing else is locked or called under it).
class TZK_API EvalPacketInfo : private ShouldBeDestroyedAfterDPI, public DefaultPacketInfo {
  public:
    explicit EvalPacketInfo(PacketInfoArgs args);
    // An unfinished packet answers as discarded and silences the commands behind it, as a
    // packet let go by the rest of its chain does before it is unlinked.
    ~EvalPacketInfo() override;

    bool hasNextPacket() const override;
    bool isUserEval() const override { return true; }
    void execute(inWorkSpace_tag* const ws,
                 boost::shared_ptr<IntermediatePacketInfo> const& previous,
                 WhenToDequeue mode) override;
    // Releases the capability guard besides what the plain packet does (a running line's stays
    // with its run); the chain stays.
    void discard() override;
    bool isFollowUp() const override { return followUp_.load(); }
    void reportResult(boost::optional<RuntimeException> const& error, WhenToDequeue mode) override;

    // A successful command with a follow-up queues the follow-up instead of answering; anything
    // else ends the chain and answers the request.
    void sendResult(std::unique_ptr<IIPResult> result, WhenToDequeue mode) const override;
    void sendEvent(boost::shared_ptr<SuspendedEvent const> const& event) const override;
    // A follow-up announces itself Reactivated; the first packet also stores its capabilities
    // and runs the plugin's pre.
    void sendEvent(boost::shared_ptr<StartedEvent const> const& event) const override;
    void sendEvent(boost::shared_ptr<ResumedEvent const> const& event) const override;
    void sendEvent(boost::shared_ptr<RequeuedEvent const> const& event) const override;
    void sendEvent(boost::shared_ptr<ReactivatedEvent const> const& event) const override;
    // Silences the packets after this one first.
    void sendEvent(boost::shared_ptr<DiscardedEvent const> const& event) const override;

    // The interpreter's last error: identifier and message (with the execution stack).
    void setLastError(Tolvarind::QException::QExceptionEnvelope const& error) override;
    void setLastErrorWithStack(Tolvarind::QException::QExceptionEnvelope const& error) override;

  protected:
    using DefaultPacketInfo::processUnhandledException;
    // Reported as an interpreter error with the identifier "std:exception".
    std::unique_ptr<IIPResult> processUnhandledException(std::exception const& e) const override;

  private:
    friend class ShouldBeDestroyedAfterDPI;

    // A follow-up packet of first, from first's kept construction record.
    EvalPacketInfo(PacketInfoArgs args, EvalPacketInfo const& first);

    // The first packet, before it runs: builds the chain of follow-up packets and puts the
    // plugin back before the first command.
    void resetForNextPacket();
    // Builds the packets of the commands after the current one, in command order.
    boost::shared_ptr<EvalPacketInfo> generateFollowUpPackets();
    // Sets the suppression flag of every packet after this one.
    void stopFollowUpPackets() const;
    // Whether the finished command's follow-up can still go to the front of the queue.
    bool canRequeueFollowUp() const;
    // The construction record of a follow-up packet: the kept one with the queue manager.
    PacketInfoArgs followUpArgs() const;
    // The packet of the next command (empty when none), read under guardMutex_.
    boost::shared_ptr<EvalPacketInfo> followUp() const;

    // Swaps the capability guard under guardMutex_ (discard may come from another thread); the
    // guard it replaces is released by the caller, outside the lock.
    std::shared_ptr<foundation::core::util::scope_guard> exchangeCapabilityGuard(
        std::shared_ptr<foundation::core::util::scope_guard> guard) const;

    // Guarded by guardMutex_. Empty until the first packet starts; then it puts the previous
    // capability list back.
    mutable std::shared_ptr<foundation::core::util::scope_guard> capabilityGuard_;
    mutable SmallMutex guardMutex_;
    // The plugin while the packet runs, even after discard; interpreter thread only.
    boost::shared_ptr<BaseTzkPlugin> runPlugin_;
    std::atomic<bool> followUp_{false};  // atomic, any thread; set before the packet is shared
    // The construction record, kept for the follow-ups; it holds the queue manager only weakly
    // (ownerOfArgs_), so a kept chain never keeps its manager alive.
    PacketInfoArgs args_;                    // fixed at construction
    std::weak_ptr<DefaultTzk> ownerOfArgs_;  // fixed at construction
};

}  // namespace tzk::ioreadline
