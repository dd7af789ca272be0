// Operations of the queue manager that are not built yet. Each throws until its own source
// file defines it; move a definition out of here when building it.
#include <stdexcept>

#include "DefaultTzk.hpp"
#include "tzk/UserEvents.hpp"
#include "tzk/WorkProcs.hpp"

namespace tzk {

namespace {
// The noreturn attribute lets functions with a result end in this call without a return statement.
// The name passed in opens the message, as in "cancel is not available yet".
[[noreturn]] void notBuilt(char const* what) {
    throw std::logic_error(std::string(what) + " is not available yet");
}
}  // namespace

// Like the other throwing operations here, it ignores its arguments and throws before touching the
// manager, so a caller that catches the exception finds the queue as it was.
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

void DefaultTzk::enterEvalScope(InterpreterEvalFunction const&, bool) { notBuilt("enterEvalScope"); }
void DefaultTzk::exitEvalScope(bool) { notBuilt("exitEvalScope"); }
// The tests' promptFunction calls this while building its wrapper, so with this definition it
// throws there, before any command line is evaluated.
EvalFunction DefaultTzk::getEvalFunction() const { notBuilt("getEvalFunction"); }
void DefaultTzk::pushEvalFunction(InterpreterEvalFunction const&) { notBuilt("pushEvalFunction"); }
// Returns a default-constructed function instead of throwing, so a caller can obtain and store the
// value.
EvalFunction DefaultTzk::defaultEvalFunction() { return {}; }
void DefaultTzk::setPermissionLevel(PermissionToRun) { notBuilt("setPermissionLevel"); }
bool TzkQE::isDebuggerCurrentlyActive(WylID) const { notBuilt("isDebuggerCurrentlyActive"); }
void TzkQE::setIsDebuggerActivePtr(bool (*)(WylID)) { notBuilt("setIsDebuggerActivePtr"); }
void publishTzkInputRequestEvent() { notBuilt("publishTzkInputRequestEvent"); }
TzkQE& TzkQE::qeInstance() { notBuilt("qeInstance"); }

// PendingCancel.cpp defines the same cancellation members, and a program may hold only one
// definition of each, so link one of the two files, not both.
cmddistributor::IIPCancelReply::CancelStatus DefaultTzk::cancel(IDType const&, bool) {
    notBuilt("cancel");
}
boost::shared_ptr<foundation::msg_svc::exchange::Reply const> DefaultTzk::cancel_deliver(
    IDType const&, bool) {
    notBuilt("cancel_deliver");
}
// Being noexcept, it cannot report through notBuilt: an exception leaving it would end the process
// through std::terminate. It does nothing, and queued packets stay queued.
void DefaultTzk::cancelAllExceptBootstrap() noexcept {}
void DefaultTzk::removeStreamPackets(TzkStreamID) { notBuilt("removeStreamPackets"); }

// The message is not moved from before the throw, so the caller's object keeps its contents.
boost::shared_ptr<foundation::msg_svc::exchange::Reply const> DefaultTzk::deliver(
    foundation::msg_svc::exchange::Routing const&, cmddistributor::IIPEnqueueMessage&&) {
    notBuilt("deliver");
}

// The predicate is not called, not even once to see whether the condition already holds.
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
// Throws at once, without waiting for any part of the duration.
void DefaultTzk::sleep(std::chrono::duration<double>) { notBuilt("sleep"); }
bool DefaultTzk::hasPacketsWithName(std::unordered_set<std::u16string> const&) {
    notBuilt("hasPacketsWithName");
}
bool DefaultTzk::executeNow(IDType const&) { notBuilt("executeNow"); }

void Tzk::releaseResources(boost::shared_ptr<EventMgr> const&) { notBuilt("releaseResources"); }

namespace detail {
// These two return quietly, so a caller can carry on, but nothing is set up by them.
void initUserEvents() {}
void initWorkProcs() {}
}  // namespace detail

}  // namespace tzk
