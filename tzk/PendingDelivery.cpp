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

boost::shared_ptr<foundation::msg_svc::exchange::Reply const> DefaultTzk::deliver(
    foundation::msg_svc::exchange::Routing const&, cmddistributor::IIPEnqueueMessage&&) {
    notBuilt("deliver");
}

}  // namespace tzk
