#include "packets/PacketRunHooks.hpp"

#include "nvutil/prompt/PromptContext.hpp"
#include "packets/PrintableErrors.hpp"
#include "tzk/BaseTzkPlugin.hpp"

namespace tzk::detail {

bool isSessionOptionUnset() {
    return isProcessSessionOptionUnset();
}

void requestMoreInput() {
    services::prompt::setInputRequester(nvutil::prompt::InputRequester{7});
}

namespace {
// The plugin keeps its current command for its subclasses; a pointer to that member reads it.
struct CurrentCommand : BaseTzkPlugin {
    static boost::optional<std::u16string> of(BaseTzkPlugin const& plugin) {
        return plugin.*(&CurrentCommand::currentCommand_);
    }
};
}  // namespace

boost::optional<std::u16string> currentCommandOf(BaseTzkPlugin const& plugin) {
    return CurrentCommand::of(plugin);
}

}  // namespace tzk::detail
