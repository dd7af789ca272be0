#pragma once

#include <optional>

#include "foundation/HostExport.hpp"
#include "services/session/ProcessSession.hpp"

namespace tzkhost::testing {

// The process session: none (the default after reset), or one with the given options.
TZKHOST_API void setProcessSession(std::optional<bvn::SessionOptions> options);

}  // namespace tzkhost::testing
