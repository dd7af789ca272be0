#pragma once

#include <string>

#include "nvutil/cmddistributor/Types.hpp"

namespace nvutil::eventmgr {

// "<first>:<second>", as the journal shows identifiers.
inline std::string formatID(nvutil::cmddistributor::IDType id) {
    return std::to_string(id.first) + ":" + std::to_string(id.second);
}

}  // namespace nvutil::eventmgr
