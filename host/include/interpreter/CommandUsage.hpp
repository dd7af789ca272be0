#pragma once

#include <string>

#include "foundation/HostExport.hpp"

namespace ErrorRecovery {

// The host's command-usage logging: notes a command that is about to run. The stand-in keeps
// the log in memory only and records "usage <text>" in the test journal.
TZKHOST_API void LogCommandUsage(std::u16string const& command, int notification);

}  // namespace ErrorRecovery
