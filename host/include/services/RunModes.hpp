#pragma once

#include "foundation/HostExport.hpp"

// Run modes of the host process in which an unflushed output is no failure of a request.
TZKHOST_API bool svIsTasksMode();
TZKHOST_API bool svIsDNVWorkerMode();
