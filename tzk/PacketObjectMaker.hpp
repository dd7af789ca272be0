#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "capabilities/CapabilityList.hpp"
#include "foundation/msg_svc/exchange/Routing.hpp"
#include "nvutil/cmddistributor/EnqueueSettings.hpp"
#include "tzk/PacketInfo.hpp"
#include "tzk/PluginOptions.hpp"

namespace tzk {

class DefaultTzk;

namespace detail {

// The packet object of a delivered packet, made by the factory registered for its plugin type;
// empty when the options carry no packet or no factory is registered for the type. The
// arguments are those of the packet factory, in its order.
boost::shared_ptr<IntermediatePacketInfo> makePacketObject(
    PluginOptions options, WylID const& wylid, std::shared_ptr<DefaultTzk> owner,
    boost::shared_ptr<EventMgr> eventMgr, foundation::msg_svc::exchange::Routing routing,
    capabilities::CapabilityList capabilities,
    std::shared_ptr<cmddistributor::Impersonable> impersonator, bool okToFlushSparingly,
    bool suppressDebugControlOutput, boost::optional<uint64_t> rowSize,
    boost::optional<uint64_t> colSize, bool allowAutoCancel, std::chrono::milliseconds maxRunTime,
    std::vector<std::string> groupNames,
    std::unordered_map<std::u16string, IDType> structuredOutputEventTags);

}  // namespace detail
}  // namespace tzk
