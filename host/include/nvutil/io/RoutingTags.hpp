#pragma once

#include <string>
#include <unordered_map>

#include "foundation/HostExport.hpp"
#include "nvutil/cmddistributor/Types.hpp"

namespace nvutil::io {

// Whether the rich command window is on (a knob; off at start).
TZKHOST_API bool isRichCommandWindowFeatureEnabled();

namespace routing {

using Tags = std::unordered_map<std::u16string, nvutil::cmddistributor::IDType>;

// The structured-output event tags under which output is routed now.
TZKHOST_API Tags getAllTags();
// Replaces every tag ("routing tags <count>").
TZKHOST_API void replaceAllTags(Tags const& tags);

}  // namespace routing
}  // namespace nvutil::io
