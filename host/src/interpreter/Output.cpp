#include "interpreter/Output.hpp"

#include <cstdio>

#include "foundation/text/Utf.hpp"
#include "interpreter/State.hpp"
#include "services/io/NVStream.hpp"

namespace interpreter {
namespace {

// The buffer installed for a stream; null when none.
std::basic_streambuf<char16_t>* installed(bool error) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    return error ? s.errorBuffer : s.outputBuffer;
}

void write(std::u16string_view text, bool error) {
    if (detail::writeInstalled(text, error)) return;
    // Otherwise the text takes the way of the host's stream: its newest sink, or the command
    // window.
    (error ? services::io::NVStream::NVErr() : services::io::NVStream::NVOut()).write(text);
}

}  // namespace

void writeOutput(std::u16string_view text) {
    write(text, false);
}

void writeError(std::u16string_view text) {
    write(text, true);
}

namespace detail {

// An installed buffer may flush into other host parts: it is written without the state lock.
bool writeInstalled(std::u16string_view text, bool error) {
    std::basic_streambuf<char16_t>* const buffer = installed(error);
    if (buffer == nullptr) return false;
    buffer->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    return true;
}

void writeCommandWindow(std::u16string_view text, bool error) {
    if (writeInstalled(text, error)) return;
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (s.capture) {
        (error ? s.capturedError : s.capturedOutput).append(text);
        return;
    }
    lock.unlock();
    std::string utf8 = foundation::text::utf16ToUtf8(text);
    std::FILE* f = error ? stderr : stdout;
    std::fwrite(utf8.data(), 1, utf8.size(), f);
    std::fflush(f);
}

}  // namespace detail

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
