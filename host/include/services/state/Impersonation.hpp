#pragma once

#include <memory>

#include "foundation/HostExport.hpp"
#include "nvutil/cmddistributor/EnqueueSettings.hpp"

namespace services::state {

// The identity a request runs as while it is active.
class TZKHOST_API ImpersonationState {
  public:
    ImpersonationState(bool inherited,
                       std::shared_ptr<nvutil::cmddistributor::Impersonable> impersonator);
    bool isInherited() const { return inherited_; }
    std::shared_ptr<nvutil::cmddistributor::Impersonable> const& getImpersonator() const {
        return impersonator_;
    }

  private:
    bool inherited_;
    std::shared_ptr<nvutil::cmddistributor::Impersonable> impersonator_;
};

// Makes state the current impersonation (empty: none). Recorded in the journal as
// "impersonator <name>" or "impersonator none".
TZKHOST_API void svSetImpersonator(std::shared_ptr<ImpersonationState> state);
TZKHOST_API std::shared_ptr<ImpersonationState> svGetImpersonator();

}  // namespace services::state
