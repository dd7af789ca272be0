// Stand-ins, until the owning sources are built, for what the plugin registry calls: the create
// functions of the built-in plugin types, the making of packet objects and the withdrawal of a
// plugin type's queued packets. Each is a weak definition, replaced by the real one as soon as
// its source file is linked in; delete a stand-in once its real definition exists.
#include <stdexcept>

#include "DefaultTzk.hpp"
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

__attribute__((weak)) void DefaultTzk::cancelAll(std::string const&) {
    notBuilt("cancelAll");
}

}  // namespace tzk
