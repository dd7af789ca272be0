#pragma once

#include <cstdint>
#include <string>

#include "arrays/Array.hpp"
#include "foundation/HostExport.hpp"
#include "interpreter/ExecutionStatus.hpp"
#include "interpreter/Workspace.hpp"

// The command language of the stand-in interpreter:
//   values      numbers (1, 2.5, 1e3), text in single or double quotes (a doubled quote stands
//               for itself), rows [1 2 3] or [1, 2, 3] (text in brackets is joined), ranges
//               a:b and a:step:b; values are row vectors, a scalar is a row of one
//   names       variables of the workspace; x = expr assigns; v(i) indexes (from 1)
//   operators   + - * / (at least one operand of * and / a scalar), unary -, comparisons
//               < <= > >= == ~= giving 1 or 0; usual precedence, parentheses
//   statements  separated by newlines, ',' or ';'; a statement ending with ';' displays
//               nothing; a value that is not assigned becomes 'ans'
//   blocks      for v = expr ... end, while cond ... end, if cond ... elseif ... else ... end,
//               break, continue, return; a condition holds when it is not empty and has no 0
//   built-ins   disp(x), display(x), error('message'), error('component:key', 'message'),
//               pause(seconds) (see interpreter/Hooks.hpp), sum, prod, numel, length, num2str,
//               mod(a, b), setvar('name', value)
//   comments    from % to the end of the line
// Display: "name = value\n" ("x = 3", "v = 1 2 3", "s = 'abc'", "e = []"); disp prints the value
// alone ("abc"). Integers show without decimals, other numbers with 5 significant digits
// ("0.33333"), and Inf, -Inf, NaN as such.

// Who asked for an evaluation. The values belong to the host; the library passes 4 (debugger
// evaluation) and 5 (evaluation by a queued request).
enum EvalSource : int32_t {};

// Evaluation of command text. Every entry point records "eval <text>" in the test journal,
// answers from the test override table when it has an entry for the text, and otherwise
// parses and runs the text. A null workspace means the current workspace. A text that does
// not parse, and every runtime error, raise the interpreter's exception envelope (see
// interpreter::throwEvalError).
// Results are displayed on the interpreter's output (interpreter/Output.hpp) unless a
// statement ends with ';'. The status is 0 for a completed run.

// Evaluates at the current nesting level. *localReturn (when not null) becomes 1 when the text
// ran a 'return' statement, else 0. The two flags are the host's and do not change anything.
TZKHOST_API inExecutionStatus inEvalCmdWithLocalReturnInDesiredWSAndPublishEvents(
    std::u16string const& command, int* localReturn, bool publishFirst, bool publishSecond,
    inWorkSpace_tag* workspace, EvalSource source);

// Evaluates as the debugger does; same behaviour as above.
TZKHOST_API inExecutionStatus inEvalCmdForDebugger(std::u16string const& command, int* localReturn,
                                                   inWorkSpace_tag* workspace, EvalSource source);

// Evaluates code in a requester's workspace.
TZKHOST_API inExecutionStatus EvaluateCode(std::u16string const& code,
                                           ICustomWorkspace const& workspace, EvalSource source);

// Runs a script defined with interpreter::defineScript (name in UTF-8) in a requester's
// workspace; records "script <name>" and then evaluates the script's text. An unknown name is
// an interpreter error.
TZKHOST_API inExecutionStatus RunScript(std::string const& name, ICustomWorkspace const& workspace,
                                        EvalSource source);

// Calls the named function (a built-in, or a test override) with nrhs input arrays and room
// for max(nlhs, 1) outputs. Records "call <name> nlhs=<n> nrhs=<m>". Inputs stay owned by the
// caller, except those that the function keeps in a workspace (their scope word becomes
// non-zero); outputs are new arrays with scope 0 that the caller owns. A function that gives a
// value when nlhs is 0 still fills plhs[0]. Errors raise the exception envelope. Returns true.
TZKHOST_API bool inCallFcnWithTrapInDesiredWSAndPublishEvents(int nlhs, vxArray** plhs, int nrhs,
                                                              vxArray** prhs, char const* name,
                                                              bool trap,
                                                              inWorkSpace_tag* workspace);

namespace interpreter {

// Defines (or replaces) the text of a script that RunScript runs by name.
TZKHOST_API void defineScript(std::string const& name, std::u16string const& text);

}  // namespace interpreter
