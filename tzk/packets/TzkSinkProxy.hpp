#pragma once

#include <utility>

#include "nvutil/io/ForwardingSink.hpp"
#include "tzk/Types.hpp"

namespace tzk {

// The forwarding sink of a running packet's own stream: every write goes to its requester at
// once, marked as a packet's output.
class TzkSinkProxy : public nvutil::io::ForwardingSinkProxy {
  public:
    TzkSinkProxy(IDType const& id, nvutil::io::StreamTypeEnum const& type,
                 nvutil::io::SinkTraits const& traits, boost::shared_ptr<EventMgr> const& eventMgr,
                 nvutil::io::EventMgrSource source)
        : ForwardingSinkProxy(PACKET_OUTPUT, id, type, traits, eventMgr, std::move(source)) {}
    ~TzkSinkProxy() override = default;
};

}  // namespace tzk
