#include "interpreter/Diary.hpp"

#include "foundation/text/Utf.hpp"
#include "interpreter/State.hpp"
#include "tzkhost/testing/HostState.hpp"

void nmDiaryPutUstr(std::u16string const& text) {
    {
        auto& s = interpreter::detail::state();
        std::lock_guard lock(s.mutex);
        if (s.recordCommands) s.diary += text;
    }
    tzkhost::testing::Journal::append(
        [&] { return "diary " + foundation::text::utf16ToUtf8(text); });
}
