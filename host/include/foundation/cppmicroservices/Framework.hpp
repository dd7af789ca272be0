#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "cppmicroservices/BundleContext.hpp"
#include "foundation/HostExport.hpp"

namespace foundation::cppmicroservices {

// The host's running plug-in framework; empty when it has not been started.
TZKHOST_API std::shared_ptr<::cppmicroservices::Bundle> getFramework();

// Installs and starts the plug-in bundles of a directory and returns them. This host loads no
// code from the directory: its plug-ins register their services in process.
TZKHOST_API std::vector<::cppmicroservices::Bundle> installAndStart(
    std::filesystem::path const& directory);

}  // namespace foundation::cppmicroservices
