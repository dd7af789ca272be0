/*
 * Tells whether command text is complete, needs more input or is invalid, without running it. An
 * answer registered in the interpreter state for this text comes first, then one registered for
 * any text; otherwise the parser decides. The lock covers just the lookup, not the parsing.
 */
#include "interpreter/CodeBlock.hpp"

#include <algorithm>
#include <cstring>

#include "interpreter/Parser.hpp"
#include "interpreter/State.hpp"

using nvutil::cmddistributor::inCodeBlockStatus;

inCodeBlockStatus inIsCodeBlockComplete(std::u16string const& command, char* messageId,
                                        std::u16string& message, uint64_t* offset) {
    interpreter::detail::CodeBlockAnswer answer;
    bool dictated = false;
    {
        auto& s = interpreter::detail::state();
        std::lock_guard lock(s.mutex);
        auto it = interpreter::detail::findForText(s.codeBlockAnswers, command);
        if (it != s.codeBlockAnswers.end()) {
            answer = it->second;
            dictated = true;
        } else if (s.codeBlockAnswerForAnyText) {
            answer = *s.codeBlockAnswerForAnyText;
            dictated = true;
        }
    }
    if (!dictated) {
        try {
            interpreter::detail::parse(command);
            answer.status = nvutil::cmddistributor::inCodeBlockComplete;
        } catch (interpreter::detail::ParseFailure const& f) {
            // An incomplete statement may become valid with further input, while an invalid one is
            // reported as an error.
            answer.status = f.incomplete ? nvutil::cmddistributor::inCodeBlockIncomplete
                                         : nvutil::cmddistributor::inCodeBlockInvalid;
            answer.identifier = f.identifier;
            answer.message = f.message;
            answer.offset = f.offset;
        }
    }
    if (messageId != nullptr) {
        // A longer identifier is cut to leave room for the terminator. A non-null messageId must
        // point to at least inMessageIdBufferSize bytes.
        size_t n = std::min(answer.identifier.size(), inMessageIdBufferSize - 1);
        std::memcpy(messageId, answer.identifier.data(), n);
        messageId[n] = '\0';
    }
    message = answer.message;
    if (offset != nullptr) *offset = answer.offset;
    return answer.status;
}
