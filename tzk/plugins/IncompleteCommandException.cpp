/*
 * Defines the exception's destructor out of line, with default behaviour.
 */
#include "tzk/IncompleteCommandException.hpp"

namespace tzk {

IncompleteCommandException::~IncompleteCommandException() = default;

}  // namespace tzk
