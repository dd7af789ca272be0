#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "foundation/HostExport.hpp"

// Controls of the plug-in framework. reset() empties the service registry and returns each
// knob to its default (shown). installAndStart journals "installAndStart <directory>".
namespace tzkhost::testing {

TZKHOST_API void setFrameworkRunning(bool on);  // true
// The framework's bundle context stops being valid (until reset()).
TZKHOST_API void invalidateBundleContext();
// The next 'count' installations throw std::runtime_error.
TZKHOST_API void failInstallations(size_t count);  // 0
TZKHOST_API std::vector<std::filesystem::path> installedDirectories();

}  // namespace tzkhost::testing
