/*
 * Defines the exceptions that carry debugger control flow, such as quitting or stepping back out,
 * up through the call stack. Most give a fixed text; the one for an error already handled wraps
 * that error and speaks with its text.
 */
#include "Tolvarind/lxe/DebugExceptions.hpp"

#include <stdexcept>

namespace Tolvarind::lxe {

DebugQuitException::DebugQuitException(bool activated) : activated_(activated) {}
DebugQuitException::~DebugQuitException() = default;
char const* DebugQuitException::what() const noexcept {
    return "debug quit";
}

LxeDebugException::LxeDebugException() = default;
LxeDebugException::~LxeDebugException() = default;
char const* LxeDebugException::what() const noexcept {
    return "debugger control";
}

DbstepBackoutException::DbstepBackoutException() = default;
DbstepBackoutException::~DbstepBackoutException() = default;
char const* DbstepBackoutException::what() const noexcept {
    return "step back out";
}

PostHandledErrorException::PostHandledErrorException(
    boost::shared_ptr<foundation::core::except::IUserException const> error)
    : error_(std::move(error)) {
    // Refuses a null error here, because what() is noexcept and dereferences the pointer
    // unchecked.
    if (!error_) throw std::invalid_argument("a handled error needs its error");
}
PostHandledErrorException::~PostHandledErrorException() = default;
char const* PostHandledErrorException::what() const noexcept {
    // The text belongs to the wrapped error, which this exception helps to keep alive.
    return error_->what();
}

}  // namespace Tolvarind::lxe
