#pragma once

#include "tzk/Export.hpp"

namespace tzk::detail {

// Installs the library's work-procedure callbacks with the host.
TZK_API void initWorkProcs();

}  // namespace tzk::detail
