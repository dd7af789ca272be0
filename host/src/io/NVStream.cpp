#include "services/io/NVStream.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "interpreter/Output.hpp"
#include "tzkhost/testing/HostState.hpp"

using tzkhost::testing::Journal;

namespace services::io {

NVStream::NVStream(std::string name) : name_(std::move(name)) {}

NVStream::~NVStream() = default;

NVStream& NVStream::NVOut() {
    static NVStream* stream = new NVStream("NVOut");
    return *stream;
}

NVStream& NVStream::NVErr() {
    static NVStream* stream = new NVStream("NVErr");
    return *stream;
}

char16_t NVStream::getPointerChar() const {
    return u'^';
}

void NVStream::push(NVStream& target) {
    {
        std::lock_guard lock(mutex_);
        redirections_.push_back(&target);
    }
    Journal::append("io push " + name_ + " " + target.name_);
}

void NVStream::pop() {
    {
        std::lock_guard lock(mutex_);
        if (redirections_.empty()) throw std::logic_error("pop of a stream without redirection");
        redirections_.pop_back();
    }
    Journal::append("io pop " + name_);
}

NVStream* NVStream::target() {
    std::lock_guard lock(mutex_);
    return redirections_.empty() ? this : redirections_.back();
}

void NVStream::write(std::u16string_view text) {
    NVStream* to = target();
    if (to != this) {
        to->write(text);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        written_.append(text);
    }
    // The interpreter's output and error streams are where the host's streams end up (the
    // console, or whatever buffer is installed there, such as a capture).
    if (this == &NVErr()) {
        interpreter::writeError(text);
    } else {
        interpreter::writeOutput(text);
    }
}

void NVStream::flush() {}

std::u16string NVStream::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void NVStream::clear() {
    std::lock_guard lock(mutex_);
    redirections_.clear();
    written_.clear();
}

namespace {
tzkhost::testing::ResetRegistration const resetStreams([] {
    NVStream::NVOut().clear();
    NVStream::NVErr().clear();
});
}  // namespace

uerr::uerr() = default;

uerr::~uerr() {
    close();
}

uerr& uerr::write(std::u16string_view text) {
    if (open_) NVStream::NVErr().write(text);
    return *this;
}

uerr& uerr::endl() {
    write(u"\n");
    if (open_) NVStream::NVErr().flush();
    return *this;
}

void uerr::close() {
    if (!open_) return;
    open_ = false;
    NVStream::NVErr().flush();
}

SuspendMoreGuard::SuspendMoreGuard() {
    Journal::append("io suspendMore on");
}

SuspendMoreGuard::~SuspendMoreGuard() {
    Journal::append("io suspendMore off");
}

}  // namespace services::io

std::u16string ioGetPointerForOffset(std::u16string const& line, size_t offset, char16_t pointer) {
    // The caret stands under the offset, or one column past the end of the line when the offset
    // lies beyond it, so that the line is never longer than the error line and one column,
    // whatever the offset. A carriage return that ends the line is not a column of it.
    size_t length = line.size();
    if (length > 0 && line[length - 1] == u'\r') --length;
    size_t const column = std::min(offset, length);
    std::u16string out;
    out.reserve(column + 1);
    for (size_t i = 0; i < column; ++i) out.push_back(line[i] == u'\t' ? u'\t' : u' ');
    out.push_back(pointer);
    return out;
}

void ioPrintWrapped(char16_t const* text, size_t length, int, int) {
    services::io::NVStream::NVOut().write(std::u16string_view(text, length));
}

void ioBuzz() {
    Journal::append("io buzz");
}
