#pragma once

#include <string>

#include "Tolvarind/QException.hpp"
#include "foundation/text/Utf.hpp"
#include "interpreter/Evaluation.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"

namespace interp_test {

// UTF-8 of a UTF-16 text, so that failures print readably.
inline std::string u8(std::u16string const& s) {
    return foundation::text::utf16ToUtf8(s);
}

// Evaluates in the current workspace as a queued command line is evaluated, and returns what
// the evaluation displayed.
inline std::string eval(std::u16string const& text, int* localReturn = nullptr) {
    tzkhost::testing::Interpreter::clearOutput();
    inEvalCmdWithLocalReturnInDesiredWSAndPublishEvents(text, localReturn, false, true, nullptr,
                                                        EvalSource{5});
    return u8(tzkhost::testing::Interpreter::output());
}

}  // namespace interp_test
