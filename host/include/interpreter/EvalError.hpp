#pragma once

#include <string>

#include "foundation/HostExport.hpp"

namespace interpreter {

// The one place where the interpreter raises its errors: every evaluation failure (parse
// errors, undefined names, error(...), bad operands) leaves through here, as the interpreter's
// exception envelope (Tolvarind::QException::QExceptionEnvelope) carrying the identifier
// ("component:key", may be empty) and the message.
[[noreturn]] TZKHOST_API void throwEvalError(std::string const& identifier,
                                             std::u16string const& message);

}  // namespace interpreter
