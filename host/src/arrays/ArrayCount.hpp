#pragma once

#include <cstddef>

namespace arrays::detail {

// Number of arrays made by matrix::createArray and not yet destroyed.
size_t liveArrayCount();

}  // namespace arrays::detail
