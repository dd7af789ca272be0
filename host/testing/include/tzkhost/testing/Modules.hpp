#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/HostExport.hpp"

namespace tzkhost::testing {

// Test controls of the module loader. reset(): every load succeeds, nothing recorded.
class TZKHOST_API Modules {
  public:
    // The next count loads fail with error as the last library error.
    static void failNextLoads(size_t count, std::u16string const& error);
    // The paths asked for since the reset, in order (failed loads included).
    static std::vector<std::u16string> requested();
};

}  // namespace tzkhost::testing
