#pragma once

#include <string>

#include "arrays/Portable.hpp"
#include "interpreter/ExecutionStatus.hpp"
#include "nvutil/cmddistributor/RuntimeException.hpp"

namespace tzk::detail {

// The server array factory of function calls: every setting on but the object filter, and
// handles serialised unless the outputs are to be portable.
inline nuvrakdata::nuvrak::ServerArrayFactory makeServerArrayFactory(bool serializeHandles) {
    return nuvrakdata::nuvrak::ServerArrayFactory(serializeHandles, false, true, true, true, true,
                                                  true);
}

// The error of a failed argument conversion: a status and a message, nothing else.
inline nvutil::cmddistributor::RuntimeException conversionError(int status, std::string message) {
    return nvutil::cmddistributor::RuntimeException(inExecutionStatus{status}, std::move(message),
                                                    "", "", {}, {}, false, {});
}

}  // namespace tzk::detail
