/*
 * Describes a command line the parser rejected and reports it with a pointer under the error
 * position. Construction cuts the faulty line out of the complete text and converts the offset to
 * one within that line; ShowReport later prints from these stored values.
 */
#include "tzk/CommandLineParserException.hpp"

#include <algorithm>

#include "services/io/NVStream.hpp"

namespace tzk {

namespace io = services::io;

CommandLineParserException::CommandLineParserException(std::u16string const& commandLine,
                                                       std::string const& identifier,
                                                       std::u16string const& message,
                                                       uint64_t offset)
    : QExceptionEnvelope(identifier, message, nullptr, false), completeCommandLine_(commandLine) {
    privateInit(commandLine, offset);
}

CommandLineParserException::CommandLineParserException(CommandLineParserException const& other) =
    default;
CommandLineParserException& CommandLineParserException::operator=(
    CommandLineParserException const& other) = default;
CommandLineParserException::~CommandLineParserException() = default;

// For "a=1\nb=)\n" and offset 6, the search backwards from index 5 finds the newline at 3, so the
// line starts at 4 and ends at 7: errorLine_ is "b=)" and offsetInLine_ is 2.
void CommandLineParserException::privateInit(std::u16string const& commandLine, uint64_t offset) {
    size_t lineStart = 0;
    if (offset > 0 && !commandLine.empty()) {
        // Searching from the character before the offset keeps an offset that falls on a newline
        // in the line which that newline ends. The guard above stops offset - 1 from wrapping at
        // 0, and the minimum keeps the start inside the text.
        size_t const from = std::min<uint64_t>(commandLine.size() - 1, offset - 1);
        size_t const newline = commandLine.rfind(u'\n', from);
        if (newline != std::u16string::npos) lineStart = newline + 1;
    }
    size_t lineEnd = commandLine.size();
    if (offset < commandLine.size()) {
        // Without a later newline find returns npos, and the minimum leaves the end of the text as
        // the line end.
        lineEnd = std::min(lineEnd, commandLine.find(u'\n', offset));
    }
    errorLine_ = commandLine.substr(lineStart, lineEnd - lineStart);
    offsetInLine_ = offset - lineStart;
}

std::u16string CommandLineParserException::getCompleteCommandLine() const {
    // Removes a single trailing newline from the returned copy; the stored text keeps it.
    if (!completeCommandLine_.empty() && completeCommandLine_.back() == u'\n') {
        return completeCommandLine_.substr(0, completeCommandLine_.size() - 1);
    }
    return completeCommandLine_;
}

Tolvarind::QException::QExceptionEnvelope* CommandLineParserException::Copy() const {
    // The copy is allocated with new and returned as a raw pointer, so whoever receives it has to
    // dispose of it.
    return new CommandLineParserException(*this);
}

void CommandLineParserException::DoThrowImplementation() const {
    // Throwing from the override keeps the full type, where a throw through a base reference would
    // slice the object.
    throw CommandLineParserException(*this);
}

namespace {

// Sends the output stream to the error stream while it lives.
class OutputToError {
  public:
    OutputToError() { io::NVStream::NVOut().push(io::NVStream::NVErr()); }
    ~OutputToError() {
        // Flushing before the pop sends buffered output to the error stream while the redirection
        // still holds.
        io::NVStream::NVOut().flush();
        io::NVStream::NVOut().pop();
    }
    OutputToError(OutputToError const&) = delete;
    OutputToError& operator=(OutputToError const&) = delete;
};

}  // namespace

void CommandLineParserException::ShowReport() const {
    io::SuspendMoreGuard noPaging;
    OutputToError redirect;
    io::uerr err;
    char16_t const pointer = io::NVStream::NVErr().getPointerChar();
    err.write(u" ").write(errorLine_).write(u"\n");
    // The pointer line gets the same one-space indent as the line above, so the pointer stays
    // aligned with the faulty character.
    err.write(u" ").write(ioGetPointerForOffset(errorLine_, offsetInLine_, pointer)).endl();
    std::u16string const text = GetUnicodeMessageTxt() + u"\n";
    ioPrintWrapped(text.data(), text.size(), 0, -1);
    ioBuzz();
}

char const* CommandLineParserException::what() const noexcept {
    return QExceptionEnvelope::what();
}

std::string CommandLineParserException::GetFuncName() const {
    return QExceptionEnvelope::GetFuncName();
}

nvutil::cmddistributor::RuntimeException CommandLineParserException::getRuntimeException() const {
    return QExceptionEnvelope::getRuntimeException();
}

}  // namespace tzk
