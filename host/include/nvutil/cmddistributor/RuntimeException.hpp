/*
 * Holds an error as a plain value that can be thrown, copied into a PrintableErrorEvent or nested
 * in another record. It has no setters, so after construction only assignment changes it.
 * Exceptions of other types supply such a record through the conversion interface.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "foundation/HostExport.hpp"
#include "interpreter/ExecutionStatus.hpp"

namespace nvutil::cmddistributor {

struct StackFrame {
    std::string file;
    std::string function;
    int line = 0;
};

using MessageArgument = std::variant<int64_t, double, std::string>;

// The host's error record sent back to a requester: an execution status, a message and a few
// further fields. It is also thrown.
class TZKHOST_API RuntimeException : public std::exception {
  public:
    RuntimeException() = default;
    RuntimeException(inExecutionStatus status, std::string message, std::string identifier,
                     std::string extra, std::vector<StackFrame> stack,
                     std::vector<RuntimeException> causes, bool flag,
                     std::vector<MessageArgument> arguments);

    // Points into message_, so the text is valid only while this object lives and is not assigned
    // to.
    char const* what() const noexcept override { return message_.c_str(); }

    inExecutionStatus getExecutionStatus() const { return status_; }
    std::string const& getMessage() const { return message_; }
    std::string const& getIdentifier() const { return identifier_; }
    std::string const& getExtra() const { return extra_; }
    std::vector<StackFrame> const& getStack() const { return stack_; }
    std::vector<RuntimeException> const& getCauses() const { return causes_; }
    bool getFlag() const { return flag_; }
    std::vector<MessageArgument> const& getArguments() const { return arguments_; }
    std::u16string GetUnicodeMessageTxt() const;

  private:
    inExecutionStatus status_{};
    std::string message_;
    std::string identifier_;
    std::string extra_;
    std::vector<StackFrame> stack_;
    // Held by value, so copying a record copies its whole tree of causes. The element type is
    // still incomplete here, which std::vector permits since C++17.
    std::vector<RuntimeException> causes_;
    bool flag_ = false;
    std::vector<MessageArgument> arguments_;
};

// Implemented by exceptions that know their own runtime-error record.
class TZKHOST_API ConvertibleToRuntimeException {
  public:
    virtual ~ConvertibleToRuntimeException() = default;
    // Returns by value, so the record outlives the exception. This interface is not a
    // std::exception; a handler for that type needs dynamic_cast to reach it.
    virtual RuntimeException getRuntimeException() const = 0;
};

}  // namespace nvutil::cmddistributor
