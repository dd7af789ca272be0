#pragma once

#include "foundation/HostExport.hpp"

namespace foundation::core::diag {

// Reports a broken invariant with its condition and source position and ends the process.
[[noreturn]] TZKHOST_API void terminate(char const* condition, char const* file, int line,
                                        char const* function);

}  // namespace foundation::core::diag

// Whether broken invariants end the process (the host's fatal-diagnostic setting).
TZKHOST_API bool fl_diag_terminate();
