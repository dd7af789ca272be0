// Stand-ins, until the owning sources are built, for what the plugin registry calls: the create
// functions of the built-in plugin types and the making of packet objects. Each is a weak
// definition, replaced by the real one as soon as its source file is linked in; delete a stand-in
// once its real definition exists.
#include <stdexcept>

#include "tzk/PluginRegistry.hpp"

namespace tzk {

namespace {
[[noreturn]] void notBuilt(char const* what) {
    throw std::logic_error(std::string(what) + " is not available yet");
}
}  // namespace

__attribute__((weak)) BaseTzkPlugin* createUserEvalPlugin(PluginOptions, WylID const&) {
    notBuilt("the \"user eval\" plugin");
}

__attribute__((weak)) BaseTzkPlugin* createInternalEvalPlugin(PluginOptions, WylID const&) {
    notBuilt("the \"nonwyl internal eval\" plugin");
}

__attribute__((weak)) BaseTzkPlugin* createPackagedTaskPlugin(PluginOptions, WylID const&) {
    notBuilt("the \"packaged_task, no wyl\" plugin");
}

namespace detail {
__attribute__((weak)) boost::shared_ptr<IntermediatePacketInfo> makePacketInfo(
    bool, PluginOptions, WylID const&, std::shared_ptr<DefaultTzk>, PluginCreator,
    boost::shared_ptr<EventMgr>, foundation::msg_svc::exchange::Routing,
    capabilities::CapabilityList, std::shared_ptr<cmddistributor::Impersonable>, bool, bool,
    boost::optional<uint64_t>, boost::optional<uint64_t>, bool, std::chrono::milliseconds,
    std::vector<std::string>, std::unordered_map<std::u16string, IDType>) {
    notBuilt("making packet objects");
}
}  // namespace detail

}  // namespace tzk
