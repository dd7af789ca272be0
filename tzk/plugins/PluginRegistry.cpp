#include "tzk/PluginRegistry.hpp"

#include <atomic>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "common/Log.hpp"
#include "common/PacketAllocator.hpp"
#include "foundation/msg_svc/threadutil/ConcurrentTBBHashMap.hpp"
#include "plugins/MismatchedPacketPlugin.hpp"
#include "plugins/PackagedTaskPlugin.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzk/DefaultPacketInfo.hpp"
#include "tzk/InternalEvalPlugin.hpp"
#include "tzk/PacketInfo.hpp"
#include "tzk/UserEvalPlugin.hpp"

namespace tzk {

namespace {

// The built-in plugin types, in the order of their slots.
constexpr std::string_view builtinNames[3] = {"user eval", "nonwyl internal eval",
                                              "packaged_task, no wyl"};

// The registry's map, which tells which built-in entries are still in place: an erase or a clear
// through any reference to the map takes them out of the lookup without the map
// (detail::findFactory) before it changes the map. Inserting never replaces an entry, so a
// built-in entry in place holds its factory until it is erased.
//
// Threads: the flags are atomic, set once while the registry is made (once, by registry()) and
// only cleared after.
class ObservedRegistry final : public PluginRegistry {
  public:
    boost::optional<PluginRegistry::mapped_type> erase(std::string const& key) override {
        for (size_t slot = 0; slot < std::size(builtinNames); ++slot)
            if (key == builtinNames[slot]) inPlace_[slot].store(false);
        return PluginRegistry::erase(key);
    }

    void clear() override {
        for (auto& flag : inPlace_) flag.store(false);
        PluginRegistry::clear();
    }

    void markInPlace(size_t slot) { inPlace_[slot].store(true); }
    // The slot of the built-in entry of name that is still in place; none when there is none.
    boost::optional<size_t> slotInPlace(std::string const& name) const {
        for (size_t slot = 0; slot < std::size(builtinNames); ++slot)
            if (name == builtinNames[slot]) {
                if (inPlace_[slot].load()) return slot;
                break;
            }
        return boost::none;
    }

  private:
    std::atomic<bool> inPlace_[std::size(builtinNames)] = {};  // atomic, any thread
};

// Both holders are released when the library is unloaded; registrations keep only weak
// references to them.
boost::shared_ptr<ObservedRegistry> registryHolder;
boost::shared_ptr<bool> livenessToken;
std::once_flag livenessOnce;

// The built-in factories, set once with the registry and never changed:
// also kept here, so that the library knows its own factories by their address. A factory
// erased from the registry stays alive here until the library is unloaded.
boost::shared_ptr<detail::BasicPacketInfoFactory const> builtinFactories[std::size(builtinNames)];

template <class P>
void insertBuiltin(ObservedRegistry& registry, size_t slot, PluginCreateFunction create,
                   bool useEvalPacketInfo) {
    builtinFactories[slot] =
        boost::make_shared<detail::PacketInfoFactoryImpl<P> const>(create, useEvalPacketInfo);
    if (registry.insert(
            PluginRegistry::value_type(std::string(builtinNames[slot]), builtinFactories[slot])))
        registry.markInPlace(slot);
}

void makeRegistry() {
    registryHolder = boost::make_shared<ObservedRegistry>();
    ObservedRegistry& registry = *registryHolder;
    // The plugin classes are only named here; each create function makes its own class.
    insertBuiltin<UserEvalPlugin>(registry, 0, &createUserEvalPlugin, true);
    insertBuiltin<InternalEvalPlugin>(registry, 1, &createInternalEvalPlugin, false);
    insertBuiltin<PackagedTaskPlugin>(registry, 2, &createPackagedTaskPlugin, false);
}

// The registry, made on the first call: the initialisation of a local static is the call-once
// guard, which costs a lookup no more than a test of its flag.
ObservedRegistry& registry() {
    static bool const made = (makeRegistry(), true);
    static_cast<void>(made);
    return *registryHolder;
}

// Giving up a registration: the type disappears from the registry (if it still exists) and
// every queue manager discards its queued packets of the type. Running packets keep their
// plugin.
class UnregisterPluginType {
  public:
    UnregisterPluginType(std::string name, boost::weak_ptr<PluginRegistry> registry)
        : name_(std::move(name)), registry_(std::move(registry)) {}

    void operator()() const {
        if (boost::shared_ptr<PluginRegistry> registry = registry_.lock()) registry->erase(name_);
        DefaultTzk::cancelAll(name_);
    }

  private:
    std::string name_;
    boost::weak_ptr<PluginRegistry> registry_;
};

// What createBuiltinPlugin<P> makes, made shared in one allocation of the packet's allocator;
// for a packet of a kind that P does not run, the plugin that answers the mismatch.
template <class P>
boost::shared_ptr<BaseTzkPlugin> makeSharedBuiltinPlugin(PluginOptions&& options, WylID const&) {
    if (!options.getIIP()) throw std::exception();
    // Kept for a mismatch: the options move into the plugin.
    boost::shared_ptr<cmddistributor::IIP const> iip = options.getIIP();
    IDType const id = options.getID();
    boost::shared_ptr<BaseTzkPlugin> plugin =
        boost::allocate_shared<P>(detail::PacketAllocator<P>(), std::move(options));
    if (detail::runsItsPacket(*plugin, iip)) return plugin;
    return detail::makeMismatchedPacketPlugin(std::move(iip), id);
}

// A creator that gives no plugin would leave a packet object that cannot run: refuse it here,
// so that the packet object is not made and the packet is reported as not runnable; a plugin
// that does not run its packet's kind is replaced by the one that answers the mismatch. A
// built-in create function never gives none: it stays bare, so that the packet object
// recognises it (and makeSharedBuiltinPlugin checks the kind).
PluginCreator wrapCreateFunction(PluginCreateFunction create) {
    if (create == nullptr) return PluginCreator();
    if (detail::sharedPluginMakerFor(create) != nullptr) return PluginCreator(create);
    return [create](PluginOptions options, WylID const& wylid) -> BaseTzkPlugin* {
        // Kept for a mismatch: the options move into the creator.
        boost::shared_ptr<cmddistributor::IIP const> iip = options.getIIP();
        IDType const id = options.getID();
        std::unique_ptr<BaseTzkPlugin> plugin(create(std::move(options), wylid));
        if (!plugin) throw std::logic_error("the plugin creator gave no plugin");
        if (!detail::runsItsPacket(*plugin, iip))
            plugin = detail::makeMismatchedPacketPlugin(std::move(iip), id);
        return plugin.release();
    };
}

void logPacketNotMade(boost::shared_ptr<cmddistributor::IIP const> const& iip, IDType const& id,
                      char const* reason) noexcept {
    try {
        // The record is built only when its level is on.
        if (!isLevelEnabled(defaultPacketInfoLogger(), logLevel::rejected)) return;
        logRecord(defaultPacketInfoLogger(), logLevel::rejected,
                  "Could not make the packet object of plugin type ",
                  iip ? iip->getPluginType() : std::string(), ": ", reason, " ", id);
    } catch (...) {
    }
}

}  // namespace

PacketInfoFactory::~PacketInfoFactory() = default;

namespace detail {

SharedPluginMaker sharedPluginMakerFor(PluginCreateFunction create) {
    if (create == &createPackagedTaskPlugin) return &makeSharedBuiltinPlugin<PackagedTaskPlugin>;
    if (create == &createUserEvalPlugin) return &makeSharedBuiltinPlugin<UserEvalPlugin>;
    if (create == &createInternalEvalPlugin) return &makeSharedBuiltinPlugin<InternalEvalPlugin>;
    return nullptr;
}

FoundFactory findFactory(std::string const& name) {
    ObservedRegistry const& map = registry();
    if (auto const slot = map.slotInPlace(name))
        return FoundFactory{builtinFactories[*slot], builtinFactories[*slot].get()};
    auto found = map.find(name);
    if (!found || !*found) return {};
    FoundFactory result{std::move(*found), nullptr};
    for (auto const& builtin : builtinFactories)
        if (builtin.get() == result.factory.get()) result.builtin = builtin.get();
    return result;
}

BasicPacketInfoFactory::BasicPacketInfoFactory(PluginCreateFunction create, bool useEvalPacketInfo)
    : create_(create),
      useEvalPacketInfo_(useEvalPacketInfo),
      creator_(wrapCreateFunction(create)) {}

boost::shared_ptr<IntermediatePacketInfo> BasicPacketInfoFactory::createPacketInfo(
    PluginOptions options, WylID const& wylId, std::shared_ptr<DefaultTzk> owner,
    boost::shared_ptr<EventMgr> eventMgr, foundation::msg_svc::exchange::Routing routing,
    capabilities::CapabilityList capabilities,
    std::shared_ptr<cmddistributor::Impersonable> impersonator, bool okToFlushSparingly,
    bool suppressDebugControlOutput, boost::optional<uint64_t> rowSize,
    boost::optional<uint64_t> colSize, bool allowAutoCancel, std::chrono::milliseconds maxRunTime,
    std::vector<std::string> groupNames,
    std::unordered_map<std::u16string, IDType> structuredOutputEventTags) const {
    return createFromRecord(PacketInfoArgs(
        std::move(options), wylId, std::move(owner), PluginCreator(), std::move(eventMgr),
        std::move(routing), capabilities, std::move(impersonator), okToFlushSparingly,
        suppressDebugControlOutput, rowSize, colSize, allowAutoCancel, maxRunTime,
        std::move(groupNames), std::move(structuredOutputEventTags)));
}

boost::shared_ptr<IntermediatePacketInfo> BasicPacketInfoFactory::createFromRecord(
    PacketInfoArgs&& args) const {
    // Kept for the record of a failure: the options move into the packet object.
    boost::shared_ptr<cmddistributor::IIP const> const iip = args.options.getIIP();
    IDType const id = args.options.getID();
    try {
        args.createPlugin = creator_;
        return makePacketInfo(useEvalPacketInfo_, std::move(args));
    } catch (std::exception const& e) {
        logPacketNotMade(iip, id, e.what());
    } catch (...) {
        logPacketNotMade(iip, id, "unknown exception");
    }
    // No packet object: the caller reports the packet as one that cannot run, and its requester
    // is answered with the packet's Discarded event.
    return {};
}

std::unique_ptr<BaseTzkPlugin> BasicPacketInfoFactory::createPlugin(PluginOptions options,
                                                                    WylID const& wylid) const {
    if (create_ == nullptr) return {};
    return std::unique_ptr<BaseTzkPlugin>(create_(std::move(options), wylid));
}

}  // namespace detail

PluginRegistry& getRegistry() {
    return registry();
}

std::unique_ptr<BaseTzkPlugin> createRegisteredPlugin(std::string const& name,
                                                      PluginOptions options, WylID const& wylid) {
    boost::optional<boost::shared_ptr<PacketInfoFactory const>> const factory =
        getRegistry().find(name);
    if (!factory || !*factory) throw std::logic_error("unknown tzk plugin: " + name);
    return (*factory)->createPlugin(std::move(options), wylid);
}

nvutil::ScopedFactoryRegistration registerPacketInfoFactory(
    char const* name, boost::shared_ptr<PacketInfoFactory const> const& factory) {
    if (!factory) throw std::invalid_argument("a tzk plugin type needs a factory");
    std::string key = name != nullptr ? std::string(name) : std::string();
    if (!registry().insert(PluginRegistry::value_type(key, factory)))
        throw std::logic_error("Attempting to register the same tzk plugin type twice.");
    std::call_once(livenessOnce, [] { livenessToken = boost::make_shared<bool>(true); });
    boost::function0<void> undo =
        UnregisterPluginType(std::move(key), boost::weak_ptr<PluginRegistry>(registryHolder));
    return nvutil::ScopedFactoryRegistration(
        boost::make_shared<nvutil::ScopedFactoryRegistration::Impl>(
            boost::weak_ptr<void>(livenessToken), std::move(undo), true));
}

nvutil::ScopedFactoryRegistration PacketInfo::registerPlugin2(
    char const* pluginType, BaseTzkPlugin* (*create)(PluginOptions, WylID const&), bool userEval) {
    // A type without a creator would queue packets that cannot run.
    if (create == nullptr) throw std::invalid_argument("a tzk plugin type needs a plugin creator");
    return registerPacketInfoFactory(
        pluginType,
        boost::make_shared<detail::PacketInfoFactoryImpl<BaseTzkPlugin> const>(create, userEval));
}

}  // namespace tzk
