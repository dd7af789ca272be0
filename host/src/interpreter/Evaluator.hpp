#pragma once

#include "interpreter/Ast.hpp"
#include "interpreter/Workspace.hpp"

namespace interpreter::detail {

// Runs parsed statements in the workspace, displaying results on the interpreter's output.
// Returns true when a 'return' statement ended the run. Errors raise the interpreter's exception
// envelope (throwEvalError).
bool run(Block const& block, inWorkSpace_tag& workspace);

}  // namespace interpreter::detail
