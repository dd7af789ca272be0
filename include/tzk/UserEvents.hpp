#pragma once

#include "tzk/Export.hpp"

namespace tzk::detail {

// Installs the library's pending-events callbacks with the host.
TZK_API void initUserEvents();

}  // namespace tzk::detail
