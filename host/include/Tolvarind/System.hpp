#pragma once

#include <exception>
#include <string>

#include "foundation/HostExport.hpp"
#include "foundation/exception/IUserException.hpp"

namespace Tolvarind::System {

// The interpreter's exception for a user interrupt (Ctrl+C or a requested cancel).
class TZKHOST_API InterruptException : public std::exception {
  public:
    InterruptException();
    ~InterruptException() override;
    char const* what() const noexcept override;
};

// An unrecoverable failure of the interpreter. It is a user exception and a std::exception.
class TZKHOST_API FatalException : public foundation::core::except::IUserException,
                                   public std::exception {
  public:
    explicit FatalException(std::string message);
    ~FatalException() override;
    char const* what() const noexcept override;
    std::string GetID() const override;
    std::u16string GetUnicodeMessageTxt() const override;

  private:
    std::string message_;
};

}  // namespace Tolvarind::System
