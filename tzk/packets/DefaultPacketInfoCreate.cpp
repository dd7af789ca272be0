// Making packet objects: the lookup of the packet's factory, the factories' construction of
// the object, and the feature flag that the packet's error printing reads.
#include <boost/make_shared.hpp>

#include "common/Log.hpp"
#include "common/PacketAllocator.hpp"
#include "queue/DefaultTzk.hpp"
#include "services/Features.hpp"
#include "tzk/DefaultPacketInfo.hpp"
#include "tzk/EvalPacketInfo.hpp"

namespace tzk {

namespace {

// Registered when the library is loaded.
struct RegisterFeatures {
    // The constructor does the registration, so the constant below has to stay although no code
    // reads it.
    RegisterFeatures() { svRegisterFeature("tzk_do_not_print_errors", 0, nullptr, nullptr); }
} const registerFeatures;

}  // namespace

boost::shared_ptr<IntermediatePacketInfo> DefaultPacketInfo::create(
    PluginOptions options, WylID const& wylId, std::shared_ptr<DefaultTzk> owner,
    boost::shared_ptr<EventMgr> eventMgr, foundation::msg_svc::exchange::Routing routing,
    capabilities::CapabilityList capabilities,
    std::shared_ptr<cmddistributor::Impersonable> impersonator, bool okToFlushSparingly,
    bool suppressDebugControlOutput, boost::optional<uint64_t> rowSize,
    boost::optional<uint64_t> colSize, bool allowAutoCancel, std::chrono::milliseconds maxRunTime,
    std::vector<std::string> groupNames,
    std::unordered_map<std::u16string, IDType> structuredOutputEventTags) {
    return create(PacketInfoArgs(
        std::move(options), wylId, std::move(owner), PluginCreator(), std::move(eventMgr),
        std::move(routing), capabilities, std::move(impersonator), okToFlushSparingly,
        suppressDebugControlOutput, rowSize, colSize, allowAutoCancel, maxRunTime,
        std::move(groupNames), std::move(structuredOutputEventTags)));
}

boost::shared_ptr<IntermediatePacketInfo> DefaultPacketInfo::create(PacketInfoArgs&& args) {
    if (!args.options.getIIP()) return {};
    IDType const id = args.options.getID();
    try {
        detail::FoundFactory const found =
            detail::findFactory(args.options.getIIP()->getPluginType());
        if (!found.factory) return {};
        // A factory that cannot make the packet object logs why and gives nothing. A built-in
        // factory takes the record as it is; another gets its settings one by one.
        if (found.builtin) return found.builtin->createFromRecord(std::move(args));
        return found.factory->createPacketInfo(
            std::move(args.options), args.wylId, std::move(args.owner), std::move(args.eventMgr),
            std::move(args.routing), args.capabilities, std::move(args.impersonator),
            args.okToFlushSparingly, args.suppressDebugControlOutput, args.rowSize, args.colSize,
            args.allowAutoCancel, args.maxRunTime, std::move(args.groupNames),
            std::move(args.structuredOutputEventTags));
    } catch (std::exception const& e) {
        logRecord(defaultPacketInfoLogger(), logLevel::rejected,
                  "making the packet object failed: ", e.what(), " ", id);
    } catch (...) {
        logRecord(defaultPacketInfoLogger(), logLevel::rejected, "making the packet object failed ",
                  id);
    }
    return {};
}

namespace detail {

boost::shared_ptr<IntermediatePacketInfo> makePacketInfo(bool useEvalPacketInfo,
                                                         PacketInfoArgs&& args) {
    if (useEvalPacketInfo)
        return boost::allocate_shared<ioreadline::EvalPacketInfo>(
            PacketAllocator<ioreadline::EvalPacketInfo>(), std::move(args));
    return boost::allocate_shared<DefaultPacketInfo>(PacketAllocator<DefaultPacketInfo>(),
                                                     std::move(args));
}

}  // namespace detail

}  // namespace tzk
