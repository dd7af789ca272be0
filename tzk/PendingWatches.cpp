// Operations of the queue manager that are not built yet: each throws until its own source
// file defines it. Delete this file when they are all built.
#include <stdexcept>

#include "DefaultTzk.hpp"

namespace tzk {

void Tzk::releaseResources(boost::shared_ptr<EventMgr> const&) {
    throw std::logic_error("releaseResources is not available yet");
}

}  // namespace tzk
