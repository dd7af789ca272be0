#pragma once

#include <exception>
#include <new>

#include <boost/optional.hpp>

#include "Tolvarind/QException.hpp"
#include "Tolvarind/System.hpp"
#include "Tolvarind/lxe/DebugExceptions.hpp"
#include "foundation/exception/IUserException.hpp"
#include "interpreter/ExecutionStatus.hpp"
#include "nvutil/cmddistributor/RuntimeException.hpp"
#include "tzk/Export.hpp"

// Turns whatever went wrong during a packet's run into the runtime-error record that goes back
// to its requester. An empty optional means there is no runtime error to report. Stateless;
// any thread. An exception thrown by a conversion itself passes to the caller.
namespace tzk {

using OptionalRuntimeException = boost::optional<nvutil::cmddistributor::RuntimeException>;

// The exception's own conversion.
TZK_API OptionalRuntimeException
createRuntimeException(nvutil::cmddistributor::ConvertibleToRuntimeException const& error);
// Status 3 for an activated quit, else empty.
TZK_API OptionalRuntimeException
createRuntimeException(Tolvarind::lxe::DebugQuitException const& error);
// Its own conversion when it is convertible, else that of the envelope made from it.
TZK_API OptionalRuntimeException
createRuntimeException(foundation::core::except::IUserException const& error);
// Status 4, through the interrupt envelope.
TZK_API OptionalRuntimeException
createRuntimeException(Tolvarind::System::InterruptException const& error);
TZK_API OptionalRuntimeException
createRuntimeException(Tolvarind::QException::InterruptExceptionEnvelope const& error);
// Always empty: debugger control flow is no error.
TZK_API OptionalRuntimeException
createRuntimeException(Tolvarind::lxe::LxeDebugException const& error);
TZK_API OptionalRuntimeException
createRuntimeException(Tolvarind::QException::QExceptionEnvelope const& error);
// Status 2 with the catalog's out-of-memory message; what() is not used.
TZK_API OptionalRuntimeException createRuntimeException(std::bad_alloc const& error);
// Its own conversion when it is convertible, else status 2 with what().
TZK_API OptionalRuntimeException createRuntimeException(std::exception const& error);
// Status 2 with the text; a null text gives an empty message.
TZK_API OptionalRuntimeException createRuntimeException(char const* text);
// Empty for status 0; otherwise that status with no texts and the flag.
TZK_API OptionalRuntimeException createRuntimeException(inExecutionStatus status, bool flag);

// Must be called inside a catch handler: converts the exception being handled. Debugger control
// flow (LxeDebugException, a quit that is not activated) gives a record with status 0 and no
// texts, the record of "no runtime error".
TZK_API nvutil::cmddistributor::RuntimeException transformCurrentExceptionToRuntimeException();

}  // namespace tzk
