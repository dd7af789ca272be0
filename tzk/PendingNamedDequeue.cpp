// Operations of the queue manager that are not built yet: each throws until its own source
// file defines it. Delete this file when they are all built.
#include <stdexcept>

#include "DefaultTzk.hpp"

namespace tzk {

namespace {
[[noreturn]] void notBuilt(char const* what) {
    throw std::logic_error(std::string(what) + " is not available yet");
}
}  // namespace

void DefaultTzk::dequeueUntil(std::unordered_set<std::u16string> const&, std::function<bool()>) {
    notBuilt("dequeueUntil");
}
void DefaultTzk::dequeueUntil(std::u16string, std::function<bool()>) { notBuilt("dequeueUntil"); }
size_t DefaultTzk::dequeueWithName(std::unordered_set<std::u16string> const&,
                                   boost::optional<size_t>) {
    notBuilt("dequeueWithName");
}
size_t DefaultTzk::dequeueWithName(std::u16string const&, boost::optional<size_t>) {
    notBuilt("dequeueWithName");
}
void DefaultTzk::sleep(std::chrono::duration<double>) { notBuilt("sleep"); }
bool DefaultTzk::hasPacketsWithName(std::unordered_set<std::u16string> const&) {
    notBuilt("hasPacketsWithName");
}
bool DefaultTzk::executeNow(IDType const&) { notBuilt("executeNow"); }

}  // namespace tzk
