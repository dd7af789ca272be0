#pragma once

#include <stdexcept>
#include <string>

#include "foundation/HostExport.hpp"

namespace interpreter {

// An error raised by evaluation: an identifier ("component:key", may be empty) and a message.
// what() gives the message in UTF-8.
class TZKHOST_API EvalError : public std::runtime_error {
  public:
    EvalError(std::string identifier, std::u16string message);

    std::string const& identifier() const { return identifier_; }
    std::u16string const& message() const { return message_; }

  private:
    std::string identifier_;
    std::u16string message_;
};

// The one place where the interpreter raises its errors: every evaluation failure (parse
// errors, undefined names, error(...), bad operands) leaves through here.
[[noreturn]] TZKHOST_API void throwEvalError(std::string const& identifier,
                                             std::u16string const& message);

}  // namespace interpreter
