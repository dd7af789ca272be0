#include "interpreter/Diary.hpp"

#include "interpreter/State.hpp"
#include "interpreter/Utf.hpp"
#include "tzkhost/testing/HostState.hpp"

void nmDiaryPutUstr(std::u16string const& text) {
    {
        auto& s = interpreter::detail::state();
        std::lock_guard lock(s.mutex);
        s.diary += text;
    }
    tzkhost::testing::Journal::append("diary " + interpreter::detail::toUtf8(text));
}
