#pragma once

#include "foundation/HostExport.hpp"

// Whether the interpreter's printing may use hyperlinks now. The stand-in never does.
TZKHOST_API bool utPrintfIsHot();
