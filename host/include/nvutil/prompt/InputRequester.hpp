#pragma once

#include <cstdint>

namespace nvutil::prompt {

// Who asks for input at the prompt. The queue manager interprets 1 and 3 (a debug prompt),
// 2 (input comes from client stream 0) and 7 (set after an incomplete command line).
enum InputRequester : int32_t {};

}  // namespace nvutil::prompt
