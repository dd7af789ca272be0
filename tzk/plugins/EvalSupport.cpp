/*
 * Implements the two helpers shared by the evaluation plugins: fetching the current queue manager
 * or throwing, and putting a command text to the host's parser.
 */
#include "plugins/EvalSupport.hpp"

#include <stdexcept>
#include <vector>

#include "queue/DefaultTzk.hpp"

namespace tzk::detail {

namespace {
// Room for the parser's message identifier and its terminating zero.
constexpr size_t messageIdBufferSize = 8192;
// The parser receives only a pointer to the buffer, not its length, so the buffer must hold at
// least what the parser may write.
static_assert(messageIdBufferSize >= inMessageIdBufferSize);
}  // namespace

std::shared_ptr<DefaultTzk> requireCurrentDefaultTzk(char const* caller) {
    auto tzk = getCurrentDefaultTzk();
    if (!tzk) throw std::logic_error(std::string(caller) + " requires a current queue manager");
    return tzk;
}

CodeBlockAnswer askCodeBlockComplete(std::u16string const& command) {
    std::vector<char> messageId(messageIdBufferSize, '\0');
    CodeBlockAnswer answer{nvutil::cmddistributor::inCodeBlockComplete, {}, {}, 0};
    answer.status =
        ::inIsCodeBlockComplete(command, messageId.data(), answer.message, &answer.offset);
    messageId.back() = '\0';
    answer.messageId = messageId.data();
    return answer;
}

}  // namespace tzk::detail
