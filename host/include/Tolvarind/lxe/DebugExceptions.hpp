#pragma once

#include <exception>

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "foundation/exception/IUserException.hpp"

// Exceptions by which the interpreter's execution engine leaves a run for the debugger.
namespace Tolvarind::lxe {

// Quitting the debugger; only an activated quit ends the request.
class TZKHOST_API DebugQuitException : public std::exception {
  public:
    explicit DebugQuitException(bool activated);
    ~DebugQuitException() override;
    char const* what() const noexcept override;
    bool isActivated() const { return activated_; }

  private:
    bool activated_;
};

// Control flow of the debugger that is no error.
class TZKHOST_API LxeDebugException : public std::exception {
  public:
    LxeDebugException();
    ~LxeDebugException() override;
    char const* what() const noexcept override;
};

// Stepping back out of a debugged frame.
class TZKHOST_API DbstepBackoutException : public std::exception {
  public:
    DbstepBackoutException();
    ~DbstepBackoutException() override;
    char const* what() const noexcept override;
};

// An error that the interpreter has already handled (printed); it carries the error.
class TZKHOST_API PostHandledErrorException : public std::exception {
  public:
    // Throws std::invalid_argument when error is empty.
    explicit PostHandledErrorException(
        boost::shared_ptr<foundation::core::except::IUserException const> error);
    ~PostHandledErrorException() override;
    char const* what() const noexcept override;
    foundation::core::except::IUserException const& GetError() const { return *error_; }

  private:
    boost::shared_ptr<foundation::core::except::IUserException const> error_;
};

}  // namespace Tolvarind::lxe
