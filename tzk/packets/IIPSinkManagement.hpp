#pragma once

#include <array>
#include <memory>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "foundation/msg_svc/eventmgr/EventMgr.hpp"
#include "nvutil/cmddistributor/IIP.hpp"
#include "nvutil/io/ForwardingSink.hpp"
#include "nvutil/io/StreamType.hpp"
#include "services/io/NVSink.hpp"
#include "tzk/Types.hpp"

namespace tzk {

// Routes the host's output and error streams for one stretch of a packet's life: the
// constructor pushes one sink on each stream (output first), the destructor takes exactly those
// two off again, wherever they stand on the streams by then. With an IIP the requester's own
// sinks win; otherwise a packet that may flush sparingly gets buffered sinks, any other a
// forwarding proxy. Without an IIP (a suspension, a nested evaluation) the sinks forward to the
// active command window under the null identifier. Nothing is pushed when no virtual-machine
// context is active at construction.
//
// Threads: made and ended on the interpreter's thread while its packet runs (a shutdown that
// answers the packet from another thread leaves it to the run's end); only a packet object that
// ends elsewhere with routings left ends them there. Pushes and pops happen under the big lock;
// the members are fixed once made, except the link to the routing below, which is the owning
// packet's.
//
// A packet keeps its routings as a stack linked through them: the packet holds the newest, each
// routing the one below it.
class IIPSinkManagement {
  public:
    // Throws what the host's sink, traits and stream calls throw, having taken off what it had
    // pushed.
    IIPSinkManagement(boost::shared_ptr<cmddistributor::IIP const> const& iip, IDType id,
                      boost::shared_ptr<EventMgr> const& eventMgr, bool flushSparingly);
    ~IIPSinkManagement() noexcept;
    IIPSinkManagement(IIPSinkManagement const&) = delete;
    IIPSinkManagement& operator=(IIPSinkManagement const&) = delete;

    // Forwards at once what the buffered sinks of both streams hold, output first; nothing for
    // unbuffered sinks.
    void flush();

    // The sink pushed on a stream; empty when none was.
    boost::shared_ptr<services::io::NVSink> const& sinkOf(nvutil::io::StreamTypeEnum type) const;

    // The routing below this one on its packet's stack. While this one is on the stack, the
    // caller holds the packet's sinksMutex_.
    void setBelow(std::shared_ptr<IIPSinkManagement> below) noexcept { below_ = std::move(below); }
    std::shared_ptr<IIPSinkManagement> takeBelow() noexcept { return std::move(below_); }

  private:
    // The member that holds a stream's sink; std::logic_error for a type that is no stream.
    boost::shared_ptr<services::io::NVSink>& getSink(nvutil::io::StreamTypeEnum type);
    // Takes the pushed sinks off their streams, in table order. Caller holds the big lock.
    void removePushedLocked() noexcept;

    boost::shared_ptr<services::io::NVSink> outSink_;    // fixed at construction; set once pushed
    boost::shared_ptr<services::io::NVSink> errorSink_;  // fixed at construction; set once pushed
    // The forwarding buffer of each stream, by stream type; empty for unbuffered sinks.
    std::array<boost::shared_ptr<nvutil::io::ForwardingSinkBuffer>, 2> buffers_;  // fixed
    // Guarded by the owning packet's sinksMutex_ while this routing is on its stack.
    std::shared_ptr<IIPSinkManagement> below_;
    bool const flushSparingly_;  // fixed at construction
};

}  // namespace tzk
