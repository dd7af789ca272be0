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

void DefaultTzk::enterEvalScope(InterpreterEvalFunction const&, bool) { notBuilt("enterEvalScope"); }
void DefaultTzk::exitEvalScope(bool) { notBuilt("exitEvalScope"); }
EvalFunction DefaultTzk::getEvalFunction() const { notBuilt("getEvalFunction"); }
void DefaultTzk::pushEvalFunction(InterpreterEvalFunction const&) { notBuilt("pushEvalFunction"); }
EvalFunction DefaultTzk::defaultEvalFunction() { return {}; }
void DefaultTzk::setPermissionLevel(PermissionToRun) { notBuilt("setPermissionLevel"); }
bool TzkQE::isDebuggerCurrentlyActive(WylID) const { notBuilt("isDebuggerCurrentlyActive"); }
void TzkQE::setIsDebuggerActivePtr(bool (*)(WylID)) { notBuilt("setIsDebuggerActivePtr"); }
void publishTzkInputRequestEvent() { notBuilt("publishTzkInputRequestEvent"); }

}  // namespace tzk
