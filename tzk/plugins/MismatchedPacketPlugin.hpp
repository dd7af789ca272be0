#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "tzk/BaseTzkPlugin.hpp"
#include "tzk/Types.hpp"

namespace tzk::detail {

// The plugin type is only the requester's text: a packet may name a type whose plugin runs
// another kind of packet (a command line sent as a function call). The typed plugin then holds
// no request, and would reach through an empty pointer when it runs. Every packet object gets
// its plugin through this check, so that such a packet is answered with an error instead.

// Whether a plugin made for iip runs it: false when a packet was given and the plugin holds
// none (the typed plugin leaves its request empty for a packet of another kind).
bool runsItsPacket(BaseTzkPlugin const& plugin,
                   boost::shared_ptr<cmddistributor::IIP const> const& iip);

// The plugin of a packet whose plugin type does not run its kind. It holds the packet, so that
// the packet still counts as one of its type (cancelling a type finds it), touches nothing of
// the request's own kind, and its run fails with std::invalid_argument naming the plugin type
// and the packet's kind; the packet answers that error as its result.
std::unique_ptr<BaseTzkPlugin> makeMismatchedPacketPlugin(
    boost::shared_ptr<cmddistributor::IIP const> iip, IDType const& id);

}  // namespace tzk::detail
