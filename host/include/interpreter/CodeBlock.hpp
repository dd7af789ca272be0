#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/HostExport.hpp"

namespace nvutil::cmddistributor {

// The parser's judgement of a piece of command text.
enum inCodeBlockStatus : int32_t {
    inCodeBlockComplete = 0,    // a complete code block (or empty text)
    inCodeBlockIncomplete = 1,  // a for/if/while block still waits for its 'end'
    inCodeBlockInvalid = 2,     // a syntax error
};

}  // namespace nvutil::cmddistributor

// Smallest size of the message-identifier buffer that callers hand to inIsCodeBlockComplete;
// the identifier written there, with its terminating zero, never exceeds it.
inline constexpr size_t inMessageIdBufferSize = 256;

// Judges whether command is a complete code block. For an incomplete or invalid block it
// writes the message identifier ("parser:...", zero-terminated) into messageId, a message
// into message and the offset (in UTF-16 units from the start of command) of the open block
// keyword or of the offending text into *offset; for a complete block it writes an empty
// identifier, an empty message and 0. The test controls can dictate the answer for a text.
TZKHOST_API nvutil::cmddistributor::inCodeBlockStatus inIsCodeBlockComplete(
    std::u16string const& command, char* messageId, std::u16string& message, uint64_t* offset);
