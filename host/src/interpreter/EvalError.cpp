#include "interpreter/EvalError.hpp"

#include "interpreter/Utf.hpp"

namespace interpreter {

EvalError::EvalError(std::string identifier, std::u16string message)
    : std::runtime_error(detail::toUtf8(message)),
      identifier_(std::move(identifier)),
      message_(std::move(message)) {}

void throwEvalError(std::string const& identifier, std::u16string const& message) {
    throw EvalError(identifier, message);
}

}  // namespace interpreter
