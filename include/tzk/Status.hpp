#pragma once

#include "interpreter/ExecutionStatus.hpp"
#include "tzk/Export.hpp"

// Process-wide answers to "was the last command text an incomplete code block" and "what was
// the status of the last executed command". Plain values used on the interpreter's thread.
// Each setter returns the value it replaced.
extern "C++" {
TZK_API int mnGetCodeBlockStatus();
TZK_API int mnSetCodeBlockStatus(int status);
TZK_API inExecutionStatus mnGetExecutionStatus();
TZK_API inExecutionStatus mnSetExecutionStatus(inExecutionStatus status);
}
