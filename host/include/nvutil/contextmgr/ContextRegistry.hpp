#pragma once

#include <boost/optional.hpp>

#include "foundation/HostExport.hpp"
#include "nvutil/contextmgr/WylID.hpp"

namespace nvutil::contextmgr {

class TZKHOST_API ContextRegistry {
  public:
    // The virtual machine current on this thread; none outside a virtual-machine scope.
    static boost::optional<BvnID> getActiveBvnID();
    // The runtime context current on this thread; BlessedWylID outside a scope.
    static WylID getWylID();
};

}  // namespace nvutil::contextmgr
