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

// The root interface of a packet as the host sees it.
class TZK_API PacketInfo {
  public:
    virtual ~PacketInfo();

    virtual bool hasNextPacket() const = 0;
    virtual bool isUserEval() const = 0;
    virtual boost::shared_ptr<cmddistributor::IIP const> const& getIIP() const = 0;
    virtual IDType getID() const = 0;

    // Adds a plugin type: packets naming pluginType run with plugins made by create (not null;
    // std::invalid_argument otherwise), in a command-line packet object when userEval. Giving up
    // the registration removes the type and discards its queued packets. std::logic_error
    // "Attempting to register the same tzk plugin type twice." when the type is taken.
    static nvutil::ScopedFactoryRegistration registerPlugin2(char const* pluginType,
                                                             BaseTzkPlugin* (*create)(PluginOptions,
                                                                                      WylID const&),
                                                             bool userEval);

  protected:
    PacketInfo() = default;
};

// The interface through which the queue holds, runs, interrupts, requeues and discards a
// packet. The defaults here serve packets without a request of their own (the marker).
class TZK_API IntermediatePacketInfo : public PacketInfo {
  public:
    IDType getID() const override;
    virtual void execute(inWorkSpace_tag* const ws,
                         boost::shared_ptr<IntermediatePacketInfo> const& previous,
                         WhenToDequeue mode) = 0;
    virtual bool isPluginInstanceOf(std::string const& pluginType) const = 0;
    virtual void discard() = 0;
    virtual bool isInterrupted() const = 0;
    virtual bool isFollowUp() const = 0;
    virtual void reportResult(boost::optional<cmddistributor::RuntimeException> const& error,
                              WhenToDequeue mode) = 0;
    virtual boost::shared_ptr<EventMgr> getEventMgr() const = 0;
    virtual bool isMarker() const;
    virtual WylID getWylID() const;
    virtual void interrupt();
    virtual void sendStarted() = 0;
    virtual void sendSuspended() = 0;
    virtual void sendResumed() = 0;
    virtual void sendDiscarded() = 0;
    virtual void sendRequeued() = 0;
    virtual void sendReactivated() = 0;
    virtual void enterNestedEvaluation() = 0;
    virtual void exitNestedEvaluation() = 0;
    virtual void setNestedPacket(boost::shared_ptr<IntermediatePacketInfo> nested);
    virtual void unsetNestedPacket();
    virtual bool allowAutoCancel() const;
    virtual void setCapabilityFlag(bool flag);
    virtual void setInterruptPending();
    virtual void clearInterruptPending();

  protected:
    IntermediatePacketInfo() = default;
};

}  // namespace tzk
