#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <boost/exception/exception.hpp>

#include "Tolvarind/QException.hpp"
#include "nvutil/cmddistributor/RuntimeException.hpp"
#include "nvutil/except/Interfaces.hpp"
#include "tzk/Export.hpp"

namespace tzk {

// The error of a command line that cannot be parsed. Besides the interpreter's identifier and
// message it carries the whole command line and the error position, and reports itself in the
// command window: the offending line, a caret under the error position and the message.
class TZK_API CommandLineParserException
    : public Tolvarind::QException::QExceptionEnvelope,
      public boost::exception,
      public nvutil::except::INamedFuncException,
      public nvutil::cmddistributor::ConvertibleToRuntimeException,
      public std::exception {
  public:
    // offset counts characters from the start of commandLine; any value is accepted.
    CommandLineParserException(std::u16string const& commandLine, std::string const& identifier,
                               std::u16string const& message, uint64_t offset);
    CommandLineParserException(CommandLineParserException const& other);
    CommandLineParserException& operator=(CommandLineParserException const& other);
    ~CommandLineParserException() override;

    // The command line without one final newline.
    std::u16string getCompleteCommandLine() const;
    // The line that holds the error position, without its newline.
    std::u16string const& getErrorLine() const { return errorLine_; }
    // The error position counted from the start of the error line.
    uint64_t getOffsetInLine() const { return offsetInLine_; }

    Tolvarind::QException::QExceptionEnvelope* Copy() const override;
    // On the error stream: the error line, the caret line, the wrapped message; then a beep.
    void ShowReport() const override;

    // The other bases share the envelope's implementations.
    char const* what() const noexcept override;
    std::string GetFuncName() const override;
    nvutil::cmddistributor::RuntimeException getRuntimeException() const override;

  protected:
    [[noreturn]] void DoThrowImplementation() const override;

  private:
    void privateInit(std::u16string const& commandLine, uint64_t offset);

    std::u16string errorLine_;
    uint64_t offsetInLine_ = 0;
    std::u16string completeCommandLine_;
};

}  // namespace tzk
