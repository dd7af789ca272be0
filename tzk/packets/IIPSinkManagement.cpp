#include "packets/IIPSinkManagement.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "foundation/usm/Detail.hpp"
#include "nvutil/bvn/BFL.hpp"
#include "nvutil/bvn/Factory.hpp"
#include "nvutil/cmddistributor/RunOptions.hpp"
#include "packets/NoFlushStreamBuffer.hpp"
#include "packets/TzkSinkProxy.hpp"
#include "services/io/NVStream.hpp"

namespace tzk {

namespace {

using nvutil::io::SinkTraits;
using nvutil::io::StreamTypeEnum;
using services::io::NVSink;
using services::io::NVStream;

// One host stream and where a packet's IIP keeps its own sink and traits for it.
struct StreamRow {
    StreamTypeEnum type;
    NVStream& (*stream)();
    boost::shared_ptr<NVSink> (cmddistributor::IIP::*ownSink)() const;
    SinkTraits (cmddistributor::IIP::*traits)() const;
};

// Every operation walks the streams in this order: output, then error.
std::array<StreamRow, 2> const streamTable{{
    {nvutil::io::OUTPUT_STREAM, &NVStream::NVOut, &cmddistributor::IIP::getOutSink,
     &cmddistributor::IIP::getOutTraits},
    {nvutil::io::ERROR_STREAM, &NVStream::NVErr, &cmddistributor::IIP::getErrorSink,
     &cmddistributor::IIP::getErrTraits},
}};

// Sinks made without an IIP forward under this identifier: they belong to no request.
IDType const& nullIdentifier() {
    static IDType const id(0, 0);
    return id;
}

// The big lock, under which the streams' stacks change. The host keeps one object for the whole
// process: it is asked for once, and the reference kept here is never let go.
foundation::msg_svc::threadutil::CountedMutex& bigLock() {
    static auto const* const held = new std::shared_ptr(nvutil::bvn::getBFL());
    return **held;
}

// A forwarding sink without an event manager of its own asks for one whenever it needs one: the
// current machine's at that moment.
boost::shared_ptr<EventMgr> currentMachineEventMgr() {
    auto const machine = bvn::Factory::getCurrentLocalBVN();
    return machine ? machine->getEventMgr() : nullptr;
}

// The source a forwarding sink is given: none beside an event manager, which the sink uses
// without asking, else the current machine's.
nvutil::io::EventMgrSource sourceBeside(boost::shared_ptr<EventMgr> const& eventMgr) {
    if (eventMgr) return {};
    return &currentMachineEventMgr;
}

// The forwarding proxies of a packet's two streams, made in the routing's block when the output
// stream needs one: each stream holds its own proxy through a reference to the block. The error
// proxy stays unused when the packet has an error sink of its own.
struct ProxyPair {
    ProxyPair(IDType const& id, SinkTraits const& outTraits, SinkTraits const& errorTraits,
              boost::shared_ptr<EventMgr> const& eventMgr)
        : out(id, nvutil::io::OUTPUT_STREAM, outTraits, eventMgr, sourceBeside(eventMgr)),
          error(id, nvutil::io::ERROR_STREAM, errorTraits, eventMgr, sourceBeside(eventMgr)) {}

    TzkSinkProxy out;
    TzkSinkProxy error;
};

}  // namespace

struct IIPSinkManagement::Block {
    explicit Block(bool flushSparingly) : routing(flushSparingly) {}

    IIPSinkManagement routing;
    std::optional<ProxyPair> proxies;  // made by the routing, before it pushes them
};

void EndSinkRouting::operator()(IIPSinkManagement* routing) const noexcept {
    routing->end();
}

SinkRouting IIPSinkManagement::make(boost::shared_ptr<cmddistributor::IIP const> const& iip,
                                    IDType const& id, boost::shared_ptr<EventMgr> const& eventMgr,
                                    bool flushSparingly) {
    auto block = boost::make_shared<Block>(flushSparingly);
    IIPSinkManagement& routing = block->routing;
    try {
        routing.route(iip, id, eventMgr, block);
    } catch (...) {
        routing.releaseSinks();
        throw;
    }
    routing.block_ = std::move(block);
    return SinkRouting(&routing);
}

void IIPSinkManagement::route(boost::shared_ptr<cmddistributor::IIP const> const& iip,
                              IDType const& id, boost::shared_ptr<EventMgr> const& eventMgr,
                              boost::shared_ptr<Block> const& block) {
    if (!foundation::usm::Detail<foundation::usm::scope::Bvn>::isRequiredContextActive()) return;
    std::lock_guard lock(bigLock());
    try {
        for (StreamRow const& row : streamTable) {
            boost::shared_ptr<NVSink> sink = iip ? ((*iip).*row.ownSink)() : nullptr;
            if (!sink && block->proxies) {
                // Made with the output stream's, from the IIP's traits for this stream.
                sink = boost::shared_ptr<NVSink>(block, &block->proxies->error);
            } else if (!sink) {
                SinkTraits const traits =
                    iip ? ((*iip).*row.traits)()
                        : SinkTraits(
                              services::io::ActiveCmdWinSinkProxy::getInstance(row.type, {}));
                IDType const& sinkId = iip ? id : nullIdentifier();
                if (flushSparingly_) {
                    auto buffer = boost::make_shared<nvutil::io::ForwardingSinkBuffer>(
                        sinkId, row.type, eventMgr, sourceBeside(eventMgr), traits.isInteractive(),
                        traits.usesHyperlinks());
                    buffers_[row.type] = buffer;
                    sink = cmddistributor::RunOptions::createSink(
                        boost::make_shared<NoFlushStreamBuffer>(buffer), traits);
                } else if (iip && row.type == nvutil::io::OUTPUT_STREAM) {
                    ProxyPair& proxies =
                        block->proxies.emplace(id, traits, iip->getErrTraits(), eventMgr);
                    sink = boost::shared_ptr<NVSink>(block, &proxies.out);
                } else if (iip) {
                    sink = boost::make_shared<TzkSinkProxy>(id, row.type, traits, eventMgr,
                                                            sourceBeside(eventMgr));
                } else {
                    sink = boost::make_shared<nvutil::io::ForwardingSinkProxy>(
                        sinkId, row.type, traits, eventMgr, sourceBeside(eventMgr));
                }
            }
            row.stream().push(sink);
            // Set once pushed: a sink member that is not empty is on its stream.
            getSink(row.type) = std::move(sink);
        }
    } catch (...) {
        removePushedLocked();
        throw;
    }
}

void IIPSinkManagement::end() noexcept {
    // Whatever is current now: the sinks pushed at the making come off, or the streams would go
    // on writing to a finished request.
    if (outSink_ || errorSink_) {
        try {
            std::lock_guard lock(bigLock());
            removePushedLocked();
        } catch (...) {
        }
    }
    below_.reset();
    releaseSinks();
    // The last statement: the block, and this object with it, may end here.
    boost::shared_ptr<Block> const last = std::move(block_);
}

void IIPSinkManagement::releaseSinks() noexcept {
    errorSink_.reset();
    outSink_.reset();
}

void IIPSinkManagement::flush() {
    // Both streams: a buffer left unsynchronised would deliver a suspended packet's output after
    // that of the packet nested in it.
    for (StreamRow const& row : streamTable) {
        if (auto const& buffer = buffers_[row.type]) buffer->pubsync();
    }
}

boost::shared_ptr<IIPSinkManagement> IIPSinkManagement::hold() {
    return boost::shared_ptr<IIPSinkManagement>(block_, this);
}

boost::shared_ptr<NVSink> const& IIPSinkManagement::sinkOf(StreamTypeEnum type) const {
    return const_cast<IIPSinkManagement&>(*this).getSink(type);
}

boost::shared_ptr<NVSink>& IIPSinkManagement::getSink(StreamTypeEnum type) {
    switch (type) {
        case nvutil::io::OUTPUT_STREAM:
            return outSink_;
        case nvutil::io::ERROR_STREAM:
            return errorSink_;
    }
    throw std::logic_error(
        "invalid nvutil::io::StreamTypeEnum passed to IIPSinkManagement::getSink");
}

void IIPSinkManagement::removePushedLocked() noexcept {
    for (StreamRow const& row : streamTable) {
        boost::shared_ptr<NVSink> const& sink = getSink(row.type);
        if (!sink) continue;
        try {
            // Exactly this sink, wherever it stands: another management that ends later must
            // find its own sink still there.
            row.stream().remove(sink);
        } catch (...) {
        }
    }
}

}  // namespace tzk
