#pragma once

#include <string>

#include "foundation/HostExport.hpp"

// Appends text to the interpreter's diary (the transcript of the command window). The
// stand-in keeps the diary in memory only and records "diary <text>" in the test journal.
TZKHOST_API void nmDiaryPutUstr(std::u16string const& text);
