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

bool DefaultTzk::dequeue(WhenToDequeue, boost::optional<size_t>) { notBuilt("dequeue"); }
bool DefaultTzk::dequeue(boost::optional<inWorkSpace_tag* const> const&, TzkStreamID,
                         InterpreterEvalFunction const&) {
    notBuilt("dequeue");
}
bool DefaultTzk::dequeue(TzkStreamID) { notBuilt("dequeue"); }
bool DefaultTzk::qeDequeue(boost::optional<inWorkSpace_tag* const> const&, TzkStreamID,
                           InterpreterEvalFunction const&) {
    notBuilt("qeDequeue");
}
bool DefaultTzk::isWaitingForInput() { notBuilt("isWaitingForInput"); }
bool DefaultTzk::isWaitingForAnotherPacket() const { notBuilt("isWaitingForAnotherPacket"); }
TzkQE& TzkQE::qeInstance() { notBuilt("qeInstance"); }

}  // namespace tzk
