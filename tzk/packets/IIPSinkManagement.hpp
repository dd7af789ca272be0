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
#include "tzk/DefaultPacketInfo.hpp"
#include "tzk/Types.hpp"

namespace tzk {

// Routes the host's output and error streams for one stretch of a packet's life: making it
// pushes one sink on each stream (output first), its end takes exactly those two off again,
// wherever they stand on the streams by then. With an IIP the requester's own sinks win;
// otherwise a packet that may flush sparingly gets buffered sinks, any other a forwarding proxy.
// Without an IIP (a suspension, a nested evaluation) the sinks forward to the active command
// window under the null identifier. Nothing is pushed when no virtual-machine context is active
// when it is made.
//
// A routing is made in one block with the forwarding proxies of a packet's own streams. The
// routing ends when its owner (a SinkRouting) lets go; the block lives on while a writer on any
// thread still holds one of its proxies, which it took from a stream before the routing ended.
//
// Threads: made and ended on the interpreter's thread while its packet runs (a shutdown that
// answers the packet from another thread leaves it to the run's end); only a packet object that
// ends elsewhere with routings left ends them there. Pushes and pops happen under the big lock;
// the members are fixed from the routing's making to its end, except the link to the routing
// below, which is the owning packet's. flush() may run on a thread that holds the block (hold())
// while the routing ends: it reads only the buffers, which stay until the block ends.
//
// A packet keeps its routings as a stack linked through them: the packet holds the newest, each
// routing the one below it.
class IIPSinkManagement {
  public:
    // Makes a routing and pushes its sinks. Throws what the host's sink, traits and stream calls
    // throw, having taken off what it had pushed.
    static SinkRouting make(boost::shared_ptr<cmddistributor::IIP const> const& iip,
                            IDType const& id, boost::shared_ptr<EventMgr> const& eventMgr,
                            bool flushSparingly);
    IIPSinkManagement(IIPSinkManagement const&) = delete;
    IIPSinkManagement& operator=(IIPSinkManagement const&) = delete;

    // Forwards at once what the buffered sinks of both streams hold, output first; nothing for
    // unbuffered sinks.
    void flush();
    // A hold on the routing's block: flush() stays good through it after the routing has ended.
    // While the routing is on its packet's stack, the caller holds the packet's sinksMutex_.
    boost::shared_ptr<IIPSinkManagement> hold();

    // The sink pushed on a stream; empty when none was, and once the routing has ended.
    boost::shared_ptr<services::io::NVSink> const& sinkOf(nvutil::io::StreamTypeEnum type) const;

    // The routing below this one on its packet's stack. While this one is on the stack, the
    // caller holds the packet's sinksMutex_.
    void setBelow(SinkRouting below) noexcept { below_ = std::move(below); }
    SinkRouting takeBelow() noexcept { return std::move(below_); }

  private:
    friend struct EndSinkRouting;
    // The block a routing is made in, with its forwarding proxies (IIPSinkManagement.cpp).
    struct Block;

    explicit IIPSinkManagement(bool flushSparingly) : flushSparingly_(flushSparingly) {}
    ~IIPSinkManagement() = default;

    // Makes and pushes the sinks; block is the one this routing is made in.
    void route(boost::shared_ptr<cmddistributor::IIP const> const& iip, IDType const& id,
               boost::shared_ptr<EventMgr> const& eventMgr, boost::shared_ptr<Block> const& block);
    // Takes the pushed sinks off, ends the routing below and lets go of the owner's hold on the
    // block, which may end this object.
    void end() noexcept;
    // The member that holds a stream's sink; std::logic_error for a type that is no stream.
    boost::shared_ptr<services::io::NVSink>& getSink(nvutil::io::StreamTypeEnum type);
    // Takes the pushed sinks off their streams, in table order. Caller holds the big lock.
    void removePushedLocked() noexcept;
    // Lets go of the sinks, error first: a proxy refers to the block, which cannot end while
    // the routing keeps it.
    void releaseSinks() noexcept;

    // Set once pushed; let go at the end.
    boost::shared_ptr<services::io::NVSink> outSink_;
    boost::shared_ptr<services::io::NVSink> errorSink_;
    // The forwarding buffer of each stream, by stream type; empty for unbuffered sinks. Fixed
    // once made, until the block ends.
    std::array<boost::shared_ptr<nvutil::io::ForwardingSinkBuffer>, 2> buffers_;
    // Guarded by the owning packet's sinksMutex_ while this routing is on its stack.
    SinkRouting below_;
    // The owner's hold on the block: set when the routing is made, let go at its end.
    boost::shared_ptr<Block> block_;
    bool const flushSparingly_;  // fixed at construction
};

}  // namespace tzk
