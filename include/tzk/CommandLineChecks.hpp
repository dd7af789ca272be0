#pragma once

#include <string>

#include "tzk/Export.hpp"
#include "tzk/IncompleteCommandException.hpp"

namespace tzk {

// The checks by which the interpreter's evaluation of command text reports an incomplete or
// invalid code block. They use the current queue manager's pending incomplete command and run
// on the interpreter thread.

// An incomplete block: code-block status 1 and IncompleteCommandException (the pending text is
// kept). Anything else, an invalid block included: code-block status 0 and the pending text
// cleared.
TZK_API void checkComplete(std::u16string const& text);
// As checkComplete, but an invalid block (after status 0 and the clearing) sets the execution
// status 1 and throws CommandLineParserException with the parser's identifier, message and
// offset.
TZK_API void checkCompleteAndValid(std::u16string const& text);
// Empties the current queue manager's pending incomplete command.
TZK_API void clearIncompleteCommand();

}  // namespace tzk
