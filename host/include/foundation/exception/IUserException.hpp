#pragma once

#include <string>

#include "foundation/HostExport.hpp"

namespace foundation::core::except {

// The root interface of the host's own exceptions: an identifier ("component:key") and a
// message. A class that is also a std::exception overrides both what() with one function.
class TZKHOST_API IException {
  public:
    virtual ~IException();
    virtual char const* what() const noexcept = 0;
    virtual std::string GetID() const = 0;
    virtual std::u16string GetUnicodeMessageTxt() const = 0;
};

// An exception whose message is meant for the user.
class TZKHOST_API IUserException : public IException {
  public:
    ~IUserException() override;
};

}  // namespace foundation::core::except
