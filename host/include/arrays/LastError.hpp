#pragma once

#include <string>

#include "arrays/Array.hpp"
#include "foundation/HostExport.hpp"

namespace matrix {

// Stores the interpreter's last error: its identifier, message and execution stack (an array
// that stays the caller's; null for none). Recorded as "lastError <identifier> <message>" with
// " stack" appended when a stack was given.
TZKHOST_API void setLastError(std::string const& identifier, std::u16string const& message,
                              vxArray const* stack);

}  // namespace matrix
