#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "capabilities/CapabilityList.hpp"
#include "foundation/msg_svc/exchange/Routing.hpp"
#include "nvutil/ScopedFactoryRegistration.hpp"
#include "nvutil/cmddistributor/EnqueueSettings.hpp"
#include "tzk/BaseTzkPlugin.hpp"
#include "tzk/Export.hpp"
#include "tzk/PluginOptions.hpp"
#include "tzk/Types.hpp"

namespace foundation::msg_svc::threadutil {
template <class K, class V>
class ConcurrentMap;
template <class Interface>
class ConcurrentTBBHashMap;
}  // namespace foundation::msg_svc::threadutil

namespace tzk {

class DefaultTzk;
class IntermediatePacketInfo;
class PacketInfoArgs;
class UserEvalPlugin;
class InternalEvalPlugin;
class PackagedTaskPlugin;

// A plugin creator as a plugin module registers it: a new plugin for the options, owned by the
// caller. The context argument is the one the lookup was made for.
using PluginCreateFunction = BaseTzkPlugin* (*)(PluginOptions, WylID const&);
// The creator as a packet object holds it; may be empty.
using PluginCreator = boost::function<BaseTzkPlugin*(PluginOptions, WylID const&)>;

// The factory of one plugin type: it makes the packet objects of the type's packets and bare
// plugins of the type. Immutable once registered. (The packet object's class names it
// DefaultPacketInfo::Factory.)
class TZK_API PacketInfoFactory {
  public:
    virtual ~PacketInfoFactory();

    // The packet object for a delivered packet, from the enqueue settings (in the order of the
    // packet object's construction record, without the plugin creator, which the factory adds);
    // empty when no packet object can be made.
    virtual boost::shared_ptr<IntermediatePacketInfo> createPacketInfo(
        PluginOptions options, WylID const& wylId, std::shared_ptr<DefaultTzk> owner,
        boost::shared_ptr<EventMgr> eventMgr, foundation::msg_svc::exchange::Routing routing,
        capabilities::CapabilityList capabilities,
        std::shared_ptr<cmddistributor::Impersonable> impersonator, bool okToFlushSparingly,
        bool suppressDebugControlOutput, boost::optional<uint64_t> rowSize,
        boost::optional<uint64_t> colSize, bool allowAutoCancel,
        std::chrono::milliseconds maxRunTime, std::vector<std::string> groupNames,
        std::unordered_map<std::u16string, IDType> structuredOutputEventTags) const = 0;
    // A new plugin of the type, owned by the caller.
    virtual std::unique_ptr<BaseTzkPlugin> createPlugin(PluginOptions options,
                                                        WylID const& wylid) const = 0;

  protected:
    PacketInfoFactory() = default;
};

namespace detail {

// The packet object of a registered plugin type: a command-line packet (useEvalPacketInfo) or
// a plain one, built from its construction record. Defined with the packet objects; throws
// when the object cannot be made (its constructor runs createPlugin).
boost::shared_ptr<IntermediatePacketInfo> makePacketInfo(bool useEvalPacketInfo,
                                                         PacketInfoArgs&& args);

// The one factory implementation. T only names the plugin class of the entry (BaseTzkPlugin
// for types that other modules register); every instance behaves alike.
class TZK_API BasicPacketInfoFactory : public PacketInfoFactory {
  public:
    BasicPacketInfoFactory(PluginCreateFunction create, bool useEvalPacketInfo);

    boost::shared_ptr<IntermediatePacketInfo> createPacketInfo(
        PluginOptions options, WylID const& wylId, std::shared_ptr<DefaultTzk> owner,
        boost::shared_ptr<EventMgr> eventMgr, foundation::msg_svc::exchange::Routing routing,
        capabilities::CapabilityList capabilities,
        std::shared_ptr<cmddistributor::Impersonable> impersonator, bool okToFlushSparingly,
        bool suppressDebugControlOutput, boost::optional<uint64_t> rowSize,
        boost::optional<uint64_t> colSize, bool allowAutoCancel,
        std::chrono::milliseconds maxRunTime, std::vector<std::string> groupNames,
        std::unordered_map<std::u16string, IDType> structuredOutputEventTags) const override;
    std::unique_ptr<BaseTzkPlugin> createPlugin(PluginOptions options,
                                                WylID const& wylid) const override;
    // What createPacketInfo makes, from a construction record whose plugin creator this factory
    // sets: the way for a caller that has built the record, so that the settings are not passed
    // on one by one again.
    boost::shared_ptr<IntermediatePacketInfo> createFromRecord(PacketInfoArgs&& args) const;

    PluginCreateFunction getCreateFunction() const { return create_; }
    bool usesEvalPacketInfo() const { return useEvalPacketInfo_; }

  private:
    PluginCreateFunction create_;
    bool useEvalPacketInfo_;
    // The plugin creator that each construction record of this factory gets, made once.
    PluginCreator creator_;
};

template <class T>
class PacketInfoFactoryImpl : public BasicPacketInfoFactory {
  public:
    using BasicPacketInfoFactory::BasicPacketInfoFactory;
};

// The create function of a built-in plugin type: a new P from the options. Options without a
// packet are refused with a plain std::exception.
template <class P>
BaseTzkPlugin* createBuiltinPlugin(PluginOptions options, WylID const&) {
    if (!options.getIIP()) throw std::exception();
    return new P(std::move(options));
}

// The built-in create functions made to give the plugin already shared, in one allocation with
// its count (the create function's bare plugin would take a second one for the count): what a
// packet object uses in place of the create function it was given. Null for any other function.
using SharedPluginMaker = boost::shared_ptr<BaseTzkPlugin> (*)(PluginOptions&&, WylID const&);
SharedPluginMaker sharedPluginMakerFor(PluginCreateFunction create);

// What DefaultPacketInfo::create finds for a plugin type: the factory registered under the
// name (empty when none), and the same factory as a built-in one when it is one of the
// library's own (known by identity, without a cast).
struct FoundFactory {
    boost::shared_ptr<PacketInfoFactory const> factory;
    BasicPacketInfoFactory const* builtin = nullptr;
};
// The registry's factory for name, as the registry's find gives it; a built-in entry that no
// one has erased is known without a look at the map. Any thread.
FoundFactory findFactory(std::string const& name);

}  // namespace detail

// The create functions of the built-in plugin types "user eval", "nonwyl internal eval" and
// "packaged_task, no wyl"; each is defined beside its plugin class (with createBuiltinPlugin).
// The packaged-task one is exported: the host's component that runs the library's own requests
// registers it under "packaged_task".
BaseTzkPlugin* createUserEvalPlugin(PluginOptions options, WylID const& wylid);
BaseTzkPlugin* createInternalEvalPlugin(PluginOptions options, WylID const& wylid);
TZK_API BaseTzkPlugin* createPackagedTaskPlugin(PluginOptions options, WylID const& wylid);

// The process-wide registry of packet factories by plugin-type name (exact bytes).
//
// Threads: any thread registers, unregisters and looks up (deliveries on the exchange's threads,
// plugin modules as they load and unload); the concurrent map serialises them. The factories it
// holds are immutable, so a looked-up factory is used without a lock.
using PluginRegistry = foundation::msg_svc::threadutil::ConcurrentTBBHashMap<
    foundation::msg_svc::threadutil::ConcurrentMap<std::string,
                                                   boost::shared_ptr<PacketInfoFactory const>>>;

// The registry, made with the built-in entries on first use.
TZK_API PluginRegistry& getRegistry();

// A new plugin of the registered type name (the packet object's class names it
// DefaultPacketInfo::createPlugin). std::logic_error "unknown tzk plugin: <name>" when no
// factory is registered under name.
TZK_API std::unique_ptr<BaseTzkPlugin> createRegisteredPlugin(std::string const& name,
                                                              PluginOptions options,
                                                              WylID const& wylid);

// Registers factory under name (a null pointer is the empty name); giving the registration up
// unregisters it and discards the queued packets of the type in every queue manager. (The packet
// object's class names it DefaultPacketInfo::registerFactory.) The level below
// PacketInfo::registerPlugin2, which a host uses for a plugin type of its own: this one is for a
// factory that makes packet objects of its own. Any thread. std::logic_error "Attempting to
// register the same tzk plugin type twice." when the name is taken; std::invalid_argument for
// an empty factory.
TZK_API nvutil::ScopedFactoryRegistration registerPacketInfoFactory(
    char const* name, boost::shared_ptr<PacketInfoFactory const> const& factory);

}  // namespace tzk
