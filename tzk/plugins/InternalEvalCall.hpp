#pragma once

#include <string>

#include "tzk/Types.hpp"

namespace tzk::detail {

// Evaluates a command line through the internal-evaluation plugin's own
// inEvalCmdWithLocalReturn: the bottom of every evaluation-function stack. Defined beside the
// plugin.
inExecutionStatus evalWithLocalReturn(InternalEvalPlugin& plugin, std::u16string const& command,
                                      inWorkSpace_tag* const workspace);

}  // namespace tzk::detail
