#pragma once

#include <optional>
#include <string>

#include "foundation/HostExport.hpp"

// Knobs of the host parts around a packet's run. reset() returns each to its default (shown).
namespace tzkhost::testing {

TZKHOST_API void setFeatureEnabled(std::string const& name, bool on);  // registered default
TZKHOST_API bool isFeatureRegistered(std::string const& name);
TZKHOST_API void setTasksMode(bool on);               // false
TZKHOST_API void setDNVWorkerMode(bool on);           // false
TZKHOST_API void setFlushSucceeds(bool ok);           // true
TZKHOST_API void setRichCommandWindow(bool on);       // false
TZKHOST_API void setCrashHandlerRegistered(bool on);  // false
TZKHOST_API std::optional<std::string> crashReportProperty(std::string const& key);

}  // namespace tzkhost::testing
