#include "nvutil/except/Interfaces.hpp"
#include "foundation/exception/IUserException.hpp"

// Out-of-line destructors anchor the type information of the interfaces in the host library,
// so that a throw in one library is caught by type in another.
namespace foundation::core::except {
IException::~IException() = default;
IUserException::~IUserException() = default;
}  // namespace foundation::core::except

namespace nvutil::except {
IQExceptionEnvelope::~IQExceptionEnvelope() = default;
INamedFuncException::~INamedFuncException() = default;
}  // namespace nvutil::except
