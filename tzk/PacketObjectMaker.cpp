// The one place where the queue asks for the packet object of a delivered packet.
#include "PacketObjectMaker.hpp"

#include "foundation/msg_svc/threadutil/ConcurrentTBBHashMap.hpp"
#include "nvutil/cmddistributor/IIP.hpp"
#include "tzk/PluginRegistry.hpp"

namespace tzk::detail {

// Selects the factory by the packet's plugin type: for "fake", as registered by the tests'
// QueueFixture, the call ends in FakePacketFactory. An exception from the factory passes through
// to the caller, which is different from the empty result for an unknown type.
boost::shared_ptr<IntermediatePacketInfo> makePacketObject(
    PluginOptions options, WylID const& wylid, std::shared_ptr<DefaultTzk> owner,
    boost::shared_ptr<EventMgr> eventMgr, foundation::msg_svc::exchange::Routing routing,
    capabilities::CapabilityList capabilities,
    std::shared_ptr<cmddistributor::Impersonable> impersonator, bool okToFlushSparingly,
    bool suppressDebugControlOutput, boost::optional<uint64_t> rowSize,
    boost::optional<uint64_t> colSize, bool allowAutoCancel, std::chrono::milliseconds maxRunTime,
    std::vector<std::string> groupNames,
    std::unordered_map<std::u16string, IDType> structuredOutputEventTags) {
    // Has to come first, because the lookup dereferences the packet to get its type.
    if (!options.getIIP()) return {};
    auto const factory = getRegistry().find(options.getIIP()->getPluginType());
    // Two separate cases: the lookup found no entry, or the entry holds an empty factory pointer.
    if (!factory || !*factory) return {};
    // The options are moved away here, so anything needed from them must be read before this call.
    return (*factory)->createPacketInfo(
        std::move(options), wylid, std::move(owner), std::move(eventMgr), std::move(routing),
        std::move(capabilities), std::move(impersonator), okToFlushSparingly,
        suppressDebugControlOutput, rowSize, colSize, allowAutoCancel, maxRunTime,
        std::move(groupNames), std::move(structuredOutputEventTags));
}

}  // namespace tzk::detail
