#include "services/io/NVStream.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <stdexcept>

#include "interpreter/State.hpp"
#include "services/io/NVSink.hpp"
#include "tzkhost/testing/HostState.hpp"

using tzkhost::testing::Journal;

namespace services::io {

NVStream::NVStream(std::string name) : name_(std::move(name)) {}

NVStream::~NVStream() = default;

// Created on first use and never destroyed, so code that runs during process exit can still write.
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
        stack_.emplace_back(&target, nullptr);
    }
    Journal::append([&] { return "io push " + name_ + " " + target.name_; });
}

void NVStream::push(boost::shared_ptr<NVSink> const& sink) {
    if (!sink) throw std::invalid_argument("NVStream::push: empty sink");
    {
        std::lock_guard lock(mutex_);
        stack_.emplace_back(nullptr, sink);
    }
    Journal::append([this] { return "io pushSink " + name_; });
}

void NVStream::pop() {
    Entry popped;
    {
        std::lock_guard lock(mutex_);
        if (stack_.empty()) throw std::logic_error("pop of a stream with nothing pushed");
        popped = std::move(stack_.back());
        stack_.pop_back();
    }
    bool const wasSink = static_cast<bool>(popped.sink);
    Journal::append([&] { return (wasSink ? "io popSink " : "io pop ") + name_; });
    // A sink that ends here may flush: it is released outside the lock.
}

bool NVStream::remove(boost::shared_ptr<NVSink> const& sink) {
    if (!sink) return false;
    boost::shared_ptr<NVSink> removed;
    {
        std::lock_guard lock(mutex_);
        if (!stack_.empty() && stack_.back().sink == sink) {
            // The newest, as when its owners end in the order they began: a pop.
            removed.swap(stack_.back().sink);
            stack_.pop_back();
        } else {
            auto const it = std::find_if(stack_.rbegin(), stack_.rend(),
                                         [&sink](Entry const& e) { return e.sink == sink; });
            if (it == stack_.rend()) return false;
            removed.swap(it->sink);
            stack_.erase(std::next(it).base());
        }
    }
    Journal::append([this] { return "io popSink " + name_; });
    return true;
}

void NVStream::write(std::u16string_view text) {
    Entry top;
    {
        std::lock_guard lock(mutex_);
        // The copy shares ownership of the sink, so it stays alive during the write even if
        // another thread pops it.
        if (!stack_.empty()) top = stack_.back();
    }
    // A redirection comes before the installed buffer, so the target stream makes that choice:
    // error text redirected to NVOut lands in the buffer installed for output.
    if (top.redirection != nullptr) {
        top.redirection->write(text);
    } else if (interpreter::detail::writeInstalled(text, this == &NVErr())) {
        // A buffer installed for the interpreter's stream (a capture) takes it before any sink.
    } else if (top.sink) {
        if (auto const buffer = top.sink->getUnicodeOutStreamBuffer())
            buffer->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    } else {
        writeCommandWindow(text);
    }
}

void NVStream::writeCommandWindow(std::u16string_view text) {
    {
        // Records only what reaches this point; text that a redirection, a capture or a sink took
        // in write is not in this stream's record.
        std::lock_guard lock(mutex_);
        written_.append(text);
    }
    interpreter::detail::writeCommandWindow(text, this == &NVErr());
}

void NVStream::flush() {}

std::vector<boost::shared_ptr<NVSink>> NVStream::getStack() const {
    std::vector<boost::shared_ptr<NVSink>> sinks;
    std::lock_guard lock(mutex_);
    for (auto const& entry : stack_)
        if (entry.sink) sinks.push_back(entry.sink);
    return sinks;
}

std::u16string NVStream::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void NVStream::clear() {
    // Declared before the lock and so destroyed after it is released: sinks that flush as they end
    // run without the mutex held.
    std::vector<Entry> released;
    std::lock_guard lock(mutex_);
    released.swap(stack_);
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

// After close the text is dropped without an error, and chained calls still work.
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
    // Cleared before the flush, so the destructor does nothing more after an explicit close.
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
    // Tabs are copied so that the caret lines up at whatever width they are shown. For a tab
    // followed by "x = )" and offset 5, the result is a tab, four spaces and the caret.
    for (size_t i = 0; i < column; ++i) out.push_back(line[i] == u'\t' ? u'\t' : u' ');
    out.push_back(pointer);
    return out;
}

// The length bounds the text, so it needs no terminating null.
void ioPrintWrapped(char16_t const* text, size_t length, int, int) {
    services::io::NVStream::NVOut().write(std::u16string_view(text, length));
}

void ioBuzz() {
    Journal::append("io buzz");
}
