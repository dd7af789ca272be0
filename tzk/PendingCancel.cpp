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

cmddistributor::IIPCancelReply::CancelStatus DefaultTzk::cancel(IDType const&, bool) {
    notBuilt("cancel");
}
boost::shared_ptr<foundation::msg_svc::exchange::Reply const> DefaultTzk::cancel_deliver(
    IDType const&, bool) {
    notBuilt("cancel_deliver");
}
void DefaultTzk::cancelAllExceptBootstrap() noexcept {}
void DefaultTzk::removeStreamPackets(TzkStreamID) { notBuilt("removeStreamPackets"); }

}  // namespace tzk
