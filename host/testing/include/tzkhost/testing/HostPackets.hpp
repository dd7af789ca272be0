#pragma once

#include <cstddef>

#include "foundation/HostExport.hpp"

// The packets handed to the host (services::system_events::detail::enqueuePacket): the host's
// loop runs them; reset() drops those still queued.
namespace tzkhost::testing {

TZKHOST_API size_t queuedHostPacketCount();
// Runs the queued packets in their order on the calling thread, those queued meanwhile too;
// returns how many ran.
TZKHOST_API size_t runQueuedHostPackets();

}  // namespace tzkhost::testing
