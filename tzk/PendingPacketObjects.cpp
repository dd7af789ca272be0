// Stand-ins for what the plugin registry calls from the packet objects' side (making a packet
// object, the packaged-task plugin's create function). Weak definitions: the real ones replace
// them as soon as their source files are linked in; then delete this file.
#include <stdexcept>

#include "tzk/PluginRegistry.hpp"

namespace tzk {

namespace {
[[noreturn]] void notBuilt(char const* what) {
    throw std::logic_error(std::string(what) + " is not available yet");
}
}  // namespace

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
