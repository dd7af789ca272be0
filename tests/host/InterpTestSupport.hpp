#pragma once

#include <string>

#include "interpreter/EvalError.hpp"
#include "interpreter/Evaluation.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"

namespace interp_test {

// UTF-8 of a UTF-16 text, so that failures print readably.
inline std::string u8(std::u16string const& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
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
