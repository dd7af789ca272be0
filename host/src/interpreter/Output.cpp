#include "interpreter/Output.hpp"

#include <cstdio>

#include "foundation/text/Utf.hpp"
#include "interpreter/State.hpp"

namespace interpreter {
namespace {

void write(std::u16string_view text, bool error) {
    auto& s = detail::state();
    std::unique_lock lock(s.mutex);
    std::basic_streambuf<char16_t>* buffer = error ? s.errorBuffer : s.outputBuffer;
    if (buffer != nullptr) {
        // An installed buffer may flush into other host parts: write without the state lock.
        lock.unlock();
        buffer->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    } else if (s.capture) {
        (error ? s.capturedError : s.capturedOutput).append(text);
    } else {
        std::string utf8 = foundation::text::utf16ToUtf8(text);
        std::FILE* f = error ? stderr : stdout;
        std::fwrite(utf8.data(), 1, utf8.size(), f);
        std::fflush(f);
    }
}

}  // namespace

void writeOutput(std::u16string_view text) {
    write(text, false);
}

void writeError(std::u16string_view text) {
    write(text, true);
}

std::basic_streambuf<char16_t>* setOutputBuffer(std::basic_streambuf<char16_t>* buf) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    std::swap(s.outputBuffer, buf);
    return buf;
}

std::basic_streambuf<char16_t>* setErrorBuffer(std::basic_streambuf<char16_t>* buf) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    std::swap(s.errorBuffer, buf);
    return buf;
}

}  // namespace interpreter
