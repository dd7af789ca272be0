#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "interpreter/CodeBlock.hpp"

namespace tzk {

class DefaultTzk;

namespace detail {

// The queue manager of the calling context. The evaluation plugins and the incomplete-command
// checks only run inside one's dequeue or evaluation; without one they raise std::logic_error
// naming the caller rather than reach through an empty pointer.
std::shared_ptr<DefaultTzk> requireCurrentDefaultTzk(char const* caller);

// The parser's judgement of a command text, with the message identifier, message and offset
// that it gives for an incomplete or invalid block.
struct CodeBlockAnswer {
    nvutil::cmddistributor::inCodeBlockStatus status;
    std::string messageId;
    std::u16string message;
    uint64_t offset;
};

// Asks the host's parser. The identifier buffer is zeroed before the call and terminated after
// it, so a parser that writes nothing, or fills the buffer to its end, still yields a string.
CodeBlockAnswer askCodeBlockComplete(std::u16string const& command);

}  // namespace detail
}  // namespace tzk
