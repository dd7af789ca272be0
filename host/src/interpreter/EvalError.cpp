/*
 * Raises interpreter errors as QExceptionEnvelope objects without causes, so callers need just an
 * identifier and a message.
 */
#include "interpreter/EvalError.hpp"

#include "Tolvarind/QException.hpp"

namespace interpreter {

void throwEvalError(std::string const& identifier, std::u16string const& message) {
    throw Tolvarind::QException::QExceptionEnvelope(identifier, message, nullptr, false);
}

}  // namespace interpreter
