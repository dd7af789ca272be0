/*
 * Holds the parts of a runtime failure, among them its status, message, stack frames and nested
 * causes, and gives its message as UTF-16 on request.
 */
#include "nvutil/cmddistributor/RuntimeException.hpp"

#include "fl/i18n/MessageCatalog.hpp"

namespace nvutil::cmddistributor {

// Takes its parts by value and moves them on, so a caller that hands over temporaries avoids
// copying them.
RuntimeException::RuntimeException(inExecutionStatus status, std::string message,
                                   std::string identifier, std::string extra,
                                   std::vector<StackFrame> stack,
                                   std::vector<RuntimeException> causes, bool flag,
                                   std::vector<MessageArgument> arguments)
    : status_(status),
      message_(std::move(message)),
      identifier_(std::move(identifier)),
      extra_(std::move(extra)),
      stack_(std::move(stack)),
      causes_(std::move(causes)),
      flag_(flag),
      arguments_(std::move(arguments)) {}

std::u16string RuntimeException::GetUnicodeMessageTxt() const {
    // Narrow messages are UTF-8.
    return fl::i18n::utf8_to_ustring(message_);
}

}  // namespace nvutil::cmddistributor
