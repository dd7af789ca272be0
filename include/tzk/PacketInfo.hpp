#pragma once

#include <string>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "nvutil/cmddistributor/RuntimeException.hpp"
#include "tzk/Export.hpp"
#include "tzk/Types.hpp"

namespace nvutil {
class ScopedFactoryRegistration;
}  // namespace nvutil

namespace tzk {

class BaseTzkPlugin;
class PluginOptions;

// The root interface of a packet as the host sees it: one delivered request in a queue manager.
//
// Threads: the queries may be called from any thread.
class TZK_API PacketInfo {
  public:
    virtual ~PacketInfo();

    // Whether another command of the same typed line follows this one (only a typed line of
    // several commands has any).
    virtual bool hasNextPacket() const = 0;
    // Whether the packet is a typed command line (its plugin type was registered with
    // userEval): the prompt evaluates it through its evaluation function and returns after it.
    virtual bool isUserEval() const = 0;
    // The request the packet carries; fixed at construction.
    virtual boost::shared_ptr<cmddistributor::IIP const> const& getIIP() const = 0;
    // The request's identifier; IDType(0, 0) for a packet without a request of its own.
    virtual IDType getID() const = 0;

    // Adds a plugin type: this is the registration a host makes for a plugin type of its own.
    // Packets naming pluginType run with plugins made by create (a new plugin for the packet's
    // options and the context of the manager that took it, owned by the caller; not null,
    // std::invalid_argument otherwise), in a typed-command-line packet object when userEval.
    // Keep the registration while packets of the type may run: giving it up removes the type
    // and discards its queued packets in every queue manager. std::logic_error "Attempting to
    // register the same tzk plugin type twice." when the type is taken. Any thread.
    // (registerPacketInfoFactory, in tzk/PluginRegistry.hpp, is the level below: it registers a
    // whole packet factory, for a host that makes packet objects of its own.)
    static nvutil::ScopedFactoryRegistration registerPlugin2(char const* pluginType,
                                                             BaseTzkPlugin* (*create)(PluginOptions,
                                                                                      WylID const&),
                                                             bool userEval);

  protected:
    PacketInfo() = default;
};

// The interface through which the queue holds, runs, interrupts, requeues and discards a
// packet. The defaults here serve packets without a request of their own (the marker).
//
// Threads: execute, the state announcements other than sendDiscarded and the nested
// evaluations run on the interpreter thread; interrupt, discard, sendDiscarded, reportResult
// (shutdown answers running packets) and the queries may come from any thread. The queue calls
// them without holding a packet's lock.
class TZK_API IntermediatePacketInfo : public PacketInfo {
  public:
    IDType getID() const override;
    // Runs the packet in the workspace ws: suspends previous (the packet it runs inside, may be
    // empty), announces its start, runs its plugin with the big lock held, and answers the
    // requester once the run ends; a failure of the run becomes the answer's error. mode is the
    // dequeue state that took it (DEQUEUE_NONE when it is run at once).
    virtual void execute(inWorkSpace_tag* const ws,
                         boost::shared_ptr<IntermediatePacketInfo> const& previous,
                         WhenToDequeue mode) = 0;
    // Whether the packet's plugin is of the plugin type (what withdrawing a type removes).
    virtual bool isPluginInstanceOf(std::string const& pluginType) const = 0;
    // Gives the plugin up, so that the packet cannot run any more (a run in progress keeps its
    // own); the answer comes with sendDiscarded or when the packet is let go unfinished.
    virtual void discard() = 0;
    // Whether interrupt was called.
    virtual bool isInterrupted() const = 0;
    // Whether the packet is a later command of a typed line of several.
    virtual bool isFollowUp() const = 0;
    // Answers the requester with a result made from error (a plain result when empty), as the
    // packet's plugin makes it; only the first answer of a packet reaches the requester.
    virtual void reportResult(boost::optional<cmddistributor::RuntimeException> const& error,
                              WhenToDequeue mode) = 0;
    // The requester's event manager, where the packet's state events are published.
    virtual boost::shared_ptr<EventMgr> getEventMgr() const = 0;
    // Whether the packet is a drain's marker (no request; false here).
    virtual bool isMarker() const;
    // The runtime context the packet was delivered for (UndefinedWylID here).
    virtual WylID getWylID() const;
    // Asks the packet to stop: the running one through its interrupt request, a suspended one
    // also through the packet run inside it when that one allows it. Nothing here.
    virtual void interrupt();
    // Announce a state change on the requester's event manager (only when somebody subscribed
    // to it): Started, Suspended (another packet runs inside it), Resumed, Requeued (a command of
    // a typed line finished and the next one waits in the queue), Reactivated (that next one
    // starts). sendDiscarded also answers the requester with the Discarded event; a packet is
    // answered once, however it ends.
    virtual void sendStarted() = 0;
    virtual void sendSuspended() = 0;
    virtual void sendResumed() = 0;
    virtual void sendDiscarded() = 0;
    virtual void sendRequeued() = 0;
    virtual void sendReactivated() = 0;
    // Around a nested evaluation in the running packet (a debug loop, a pending event): its
    // output goes to the command window and its run-time clock stops; exit undoes both.
    virtual void enterNestedEvaluation() = 0;
    virtual void exitNestedEvaluation() = 0;
    // The packet run at once inside this one, which an interrupt of this one may reach; unset
    // when that run ends. Nothing here.
    virtual void setNestedPacket(boost::shared_ptr<IntermediatePacketInfo> nested);
    virtual void unsetNestedPacket();
    // Whether the packet, run at once inside a packet that is being interrupted, is discarded
    // instead (the requester's choice; false here).
    virtual bool allowAutoCancel() const;
    // Told, before it is run at once, whether the interpreter bridge's mode is on. Nothing here.
    virtual void setCapabilityFlag(bool flag);
    // Raise the host's interrupt request to the packet's interrupted flag, or clear it. Nothing
    // here.
    virtual void setInterruptPending();
    virtual void clearInterruptPending();

  protected:
    IntermediatePacketInfo() = default;
};

}  // namespace tzk
