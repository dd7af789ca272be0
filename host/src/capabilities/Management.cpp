/*
 * Holds one capability mask for the whole process; all 32 bits are set at start and again after a
 * reset.
 */
#include "nvutil/capabilities_api/Management.hpp"

#include <atomic>
#include <cstdio>

#include "tzkhost/testing/HostState.hpp"

namespace nvutil::capabilities_api::management {

namespace {
std::atomic<uint32_t> current{0xFFFFFFFFu};
tzkhost::testing::ResetRegistration const resetCapabilities([] { current = 0xFFFFFFFFu; });
}  // namespace

// Swaps in one atomic step and returns the old list, so a caller can put it back. The journal
// takes the bits in hex: 255 gives "capabilities ff".
capabilities::CapabilityList fetchAndStoreCapabilities(capabilities::CapabilityList caps) {
    uint32_t const previous = current.exchange(caps.bits());
    tzkhost::testing::Journal::append([&] {
        char text[32];
        std::snprintf(text, sizeof text, "capabilities %x", caps.bits());
        return std::string(text);
    });
    return capabilities::CapabilityList::fromBits(previous);
}

capabilities::CapabilityList getCurrentCapabilities() {
    return capabilities::CapabilityList::fromBits(current.load());
}

}  // namespace nvutil::capabilities_api::management
