#pragma once

#include <cstdint>
#include <vector>

namespace capabilities {

// The capabilities a requester grants a packet, as numbers; a prewarm run removes 0.
using Capability = int32_t;
using CapabilityList = std::vector<Capability>;

}  // namespace capabilities
