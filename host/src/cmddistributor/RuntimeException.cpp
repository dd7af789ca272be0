#include "nvutil/cmddistributor/RuntimeException.hpp"

namespace nvutil::cmddistributor {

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
    // Messages are ASCII or UTF-8; the stand-in widens byte by byte for ASCII text.
    std::u16string out;
    out.reserve(message_.size());
    for (unsigned char c : message_) out.push_back(c);
    return out;
}

}  // namespace nvutil::cmddistributor
