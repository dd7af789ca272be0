#pragma once

#include "foundation/HostExport.hpp"

// Process modes of the host.
TZKHOST_API bool svIsStandaloneMode();
TZKHOST_API bool svIsRunningAutomationServer();
