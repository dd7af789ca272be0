#pragma once

#include "capabilities/CapabilityList.hpp"
#include "foundation/HostExport.hpp"

namespace nvutil::capabilities_api::management {

// Makes caps the current capability list of the process and returns the one it replaces.
// Recorded in the journal as "capabilities <bits in hexadecimal>".
TZKHOST_API capabilities::CapabilityList fetchAndStoreCapabilities(
    capabilities::CapabilityList caps);
// The current capability list (all capabilities at load).
TZKHOST_API capabilities::CapabilityList getCurrentCapabilities();

}  // namespace nvutil::capabilities_api::management
