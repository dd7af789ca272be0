#pragma once

#include <string>
#include <vector>

#include "arrays/Array.hpp"
#include "interpreter/Workspace.hpp"

namespace interpreter::detail {

// What a built-in function sees of its call: the workspace, and the caller's input arrays when
// it was called with arrays (inCallFcnWithTrapInDesiredWSAndPublishEvents), else null.
struct CallContext {
    inWorkSpace_tag& workspace;
    vxArray** inputArrays = nullptr;
};

// Calls a built-in function: disp, display, error, pause, sum, prod, numel, length, num2str,
// mod, setvar. Checks the numbers of inputs and outputs first. An unknown name is an
// interpreter error. The result holds the values that the function gives (at most one).
std::vector<arrays::ArrayData> callBuiltin(std::u16string const& name,
                                           std::vector<arrays::ArrayData> const& args, int nargout,
                                           CallContext& context);

bool isBuiltin(std::u16string const& name);

}  // namespace interpreter::detail
