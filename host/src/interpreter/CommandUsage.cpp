#include "interpreter/CommandUsage.hpp"

#include "foundation/text/Utf.hpp"
#include "interpreter/State.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace ErrorRecovery {

void LogCommandUsage(std::u16string const& command, int) {
    {
        auto& s = interpreter::detail::state();
        std::lock_guard lock(s.mutex);
        if (s.recordCommands) s.usageLog.push_back(command);
    }
    tzkhost::testing::Journal::append(
        [&] { return "usage " + foundation::text::utf16ToUtf8(command); });
}

}  // namespace ErrorRecovery
