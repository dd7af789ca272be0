#pragma once

#include <cstddef>

#include "arrays/Array.hpp"

namespace arrays::detail {

// Number of arrays made by matrix::createArray and not yet destroyed.
size_t liveArrayCount();
// Number of destroyArray calls on arrays that were not live (double frees).
size_t unknownDestroyCount();
bool isLive(vxArray const* array);

}  // namespace arrays::detail
