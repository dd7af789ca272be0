#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "services/io/NVSink.hpp"
#include "services/io/NVStream.hpp"
#include "tzkhost/testing/HostState.hpp"

using tzkhost::testing::Journal;

namespace services::io {

namespace {

struct SinkStacks {
    std::mutex mutex;
    std::map<NVStream const*, std::vector<std::shared_ptr<NVSink>>> stacks;
};
SinkStacks& sinkStacks() {
    static auto* const s = new SinkStacks;
    return *s;
}

tzkhost::testing::ResetRegistration const resetSinks([] {
    std::vector<std::shared_ptr<NVSink>> released;
    std::lock_guard lock(sinkStacks().mutex);
    for (auto& [stream, stack] : sinkStacks().stacks) {
        for (auto& sink : stack) released.push_back(std::move(sink));
    }
    sinkStacks().stacks.clear();
});

// Writes what reaches it to one of the command window's streams.
class StreamBuffer : public std::basic_streambuf<char16_t> {
  public:
    explicit StreamBuffer(NVStream& stream) : stream_(stream) {}

  protected:
    std::streamsize xsputn(char16_t const* text, std::streamsize count) override {
        stream_.write(std::u16string_view(text, static_cast<size_t>(count)));
        return count;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            char16_t const ch = traits_type::to_char_type(c);
            stream_.write(std::u16string_view(&ch, 1));
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        stream_.flush();
        return 0;
    }

  private:
    NVStream& stream_;
};

NVStream& streamOf(nvutil::io::StreamTypeEnum type) {
    return type == nvutil::io::OUTPUT_STREAM ? NVStream::NVOut() : NVStream::NVErr();
}

}  // namespace

std::vector<std::shared_ptr<NVSink>> NVStream::getStack() const {
    std::lock_guard lock(sinkStacks().mutex);
    auto it = sinkStacks().stacks.find(this);
    return it == sinkStacks().stacks.end() ? std::vector<std::shared_ptr<NVSink>>() : it->second;
}

void NVStream::pushSink(std::shared_ptr<NVSink> sink) {
    {
        std::lock_guard lock(sinkStacks().mutex);
        sinkStacks().stacks[this].push_back(std::move(sink));
    }
    Journal::append("io pushSink " + name_);
}

void NVStream::popSink() {
    std::shared_ptr<NVSink> released;
    {
        std::lock_guard lock(sinkStacks().mutex);
        auto& stack = sinkStacks().stacks[this];
        if (stack.empty()) throw std::logic_error("popSink: the stream has no sink");
        released = std::move(stack.back());
        stack.pop_back();
    }
    Journal::append("io popSink " + name_);
}

NVSink::~NVSink() = default;

std::shared_ptr<ActiveCmdWinSinkProxy> ActiveCmdWinSinkProxy::getInstance(
    nvutil::io::StreamTypeEnum stream, void const*) {
    static auto* const output = new std::shared_ptr<ActiveCmdWinSinkProxy>(
        std::make_shared<ActiveCmdWinSinkProxy>(nvutil::io::OUTPUT_STREAM));
    static auto* const error = new std::shared_ptr<ActiveCmdWinSinkProxy>(
        std::make_shared<ActiveCmdWinSinkProxy>(nvutil::io::ERROR_STREAM));
    return stream == nvutil::io::OUTPUT_STREAM ? *output : *error;
}

ActiveCmdWinSinkProxy::ActiveCmdWinSinkProxy(nvutil::io::StreamTypeEnum stream)
    : stream_(stream),
      buffer_(
          boost::shared_ptr<std::basic_streambuf<char16_t>>(new StreamBuffer(streamOf(stream)))) {}

boost::shared_ptr<std::basic_streambuf<char16_t>>
ActiveCmdWinSinkProxy::getUnicodeOutStreamBuffer() {
    return buffer_;
}

void ActiveCmdWinSinkProxy::flush() {
    buffer_->pubsync();
}

void ActiveCmdWinSinkProxy::setDirty(bool dirty) {
    dirty_ = dirty;
    Journal::append(std::string("io setDirty ") +
                    (stream_ == nvutil::io::OUTPUT_STREAM ? "0" : "1") + (dirty ? " 1" : " 0"));
}

bool ActiveCmdWinSinkProxy::isDirty() const {
    return dirty_;
}

}  // namespace services::io
