/*
 * Checks command text with the parser and keeps the code block status and the pending incomplete
 * text in step with the answer. Incomplete text raises an exception in both public checks; only
 * the stricter one also turns invalid text into a parser exception.
 */
#include "tzk/CommandLineChecks.hpp"

#include "plugins/EvalSupport.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzk/CommandLineParserException.hpp"
#include "tzk/Status.hpp"

namespace tzk {

namespace {

// Reports an incomplete block; otherwise marks the block complete, clears the pending text and
// returns the parser's answer.
detail::CodeBlockAnswer checkIncomplete(std::u16string const& text) {
    detail::CodeBlockAnswer answer = detail::askCodeBlockComplete(text);
    if (answer.status == nvutil::cmddistributor::inCodeBlockIncomplete) {
        // Status 1 is set before the throw, and the pending text is left alone because the
        // clearing below is not reached.
        mnSetCodeBlockStatus(1);
        throw IncompleteCommandException();
    }
    mnSetCodeBlockStatus(0);
    clearIncompleteCommand();
    return answer;
}

}  // namespace

void checkComplete(std::u16string const& text) {
    checkIncomplete(text);
}

void checkCompleteAndValid(std::u16string const& text) {
    detail::CodeBlockAnswer answer = checkIncomplete(text);
    if (answer.status != nvutil::cmddistributor::inCodeBlockInvalid) return;
    CommandLineParserException error(text, answer.messageId, answer.message, answer.offset);
    // Must come before DoThrow, which leaves this function.
    mnSetExecutionStatus(inExecutionStatus(1));
    error.DoThrow();
}

void clearIncompleteCommand() {
    detail::requireCurrentDefaultTzk("clearIncompleteCommand")->setIncompleteCommand({});
}

}  // namespace tzk
