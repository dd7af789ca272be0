#pragma once

#include <string>

#include "foundation/HostExport.hpp"

namespace foundation::core::diag {

// Names the calling thread. The operating system keeps at most 15 bytes of the name; the full
// name stays readable through getCurrentThreadName.
TZKHOST_API void setCurrentThreadName(char const* name);
// The name last given to the calling thread; empty when it was never named.
TZKHOST_API std::string getCurrentThreadName();

}  // namespace foundation::core::diag
