#pragma once

#include <string>

#include "Tolvarind/QException.hpp"
#include "Tolvarind/System.hpp"
#include "foundation/HostExport.hpp"

// The host's printers of failures that reach the top of a request. Both write to the
// interpreter's error stream (interpreter/Output.hpp).

namespace ErrorRecovery {
// Prints an interpreter error: the command text that raised it (when not empty) and the error's
// message. Recorded as "errorrecovery print <identifier>".
TZKHOST_API void ProcessUnhandledQException(Tolvarind::QException::QExceptionEnvelope const& error,
                                            std::u16string const& commandText);
}  // namespace ErrorRecovery

namespace Tolvarind::QException {
// Prints the interrupt message. Recorded as "qexception print interrupt".
TZKHOST_API void ProcessUnhandledInterrupt(Tolvarind::System::InterruptException const& interrupt);
}  // namespace Tolvarind::QException
