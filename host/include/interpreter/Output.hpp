#pragma once

#include <streambuf>
#include <string>
#include <string_view>

#include "foundation/HostExport.hpp"

namespace interpreter {

// The interpreter's current output and error streams. Evaluation writes displayed results to
// the output and nothing to the error stream itself; printers of errors use writeError.
// A stream goes to the buffer installed for it; without one, the way of the host's stream
// (services::io::NVStream): to the newest sink pushed there, else to the command window (the
// test capture when that is on, otherwise the process's standard output or error, in UTF-8).
TZKHOST_API void writeOutput(std::u16string_view text);
TZKHOST_API void writeError(std::u16string_view text);

// Installs the buffer that receives a stream (null: none); returns the previous one. The
// buffer must stay alive while it is installed.
TZKHOST_API std::basic_streambuf<char16_t>* setOutputBuffer(std::basic_streambuf<char16_t>* buf);
TZKHOST_API std::basic_streambuf<char16_t>* setErrorBuffer(std::basic_streambuf<char16_t>* buf);

}  // namespace interpreter
