#pragma once

#include <cstdint>

namespace nvutil::io {

// The streams of the command window: 0 is the output stream; any other value counts as the
// error stream.
enum StreamTypeEnum : int32_t {
    OUTPUT_STREAM = 0,
    ERROR_STREAM = 1,
};

}  // namespace nvutil::io
