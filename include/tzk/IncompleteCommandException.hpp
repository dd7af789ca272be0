#pragma once

#include <exception>

#include "tzk/Export.hpp"

namespace tzk {

// How the completeness check reports a command line that is not yet a whole code block. It
// carries no message and passes through the plugin and the packet object to the dequeue.
class TZK_API IncompleteCommandException : public std::exception {
  public:
    IncompleteCommandException() = default;
    ~IncompleteCommandException() override;
};

}  // namespace tzk
