#pragma once

#include <string>

#include "foundation/HostExport.hpp"
#include "foundation/exception/IUserException.hpp"

namespace nvutil::except {

// The interface of the interpreter's exception envelopes.
class TZKHOST_API IQExceptionEnvelope : public foundation::core::except::IUserException {
  public:
    ~IQExceptionEnvelope() override;
};

// An exception that names the function in which it arose.
class TZKHOST_API INamedFuncException {
  public:
    virtual ~INamedFuncException();
    virtual std::string GetFuncName() const = 0;
};

}  // namespace nvutil::except
