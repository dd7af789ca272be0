/*
 * Connects sinks to the host's output and error streams. Text written to a proxy's buffer goes on
 * to the command window of its stream, and a sync of the buffer flushes that stream. Each of the
 * two streams has one shared proxy, which also keeps a dirty flag; setting the flag is journaled
 * but triggers no output.
 */
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "io/WriteThroughBuffer.hpp"
#include "services/io/NVSink.hpp"
#include "services/io/NVStream.hpp"
#include "tzkhost/testing/HostState.hpp"

using tzkhost::testing::Journal;

namespace services::io {

namespace {

// Writes what reaches it to the command window of one of the host's streams.
class CommandWindowBuffer : public WriteThroughBuffer {
  public:
    explicit CommandWindowBuffer(NVStream& stream) : stream_(stream) {}

  protected:
    std::streamsize xsputn(char16_t const* text, std::streamsize count) override {
        // The view points into the caller's text and is valid just for this call.
        stream_.writeCommandWindow(std::u16string_view(text, static_cast<size_t>(count)));
        // Reports the full count, since a smaller one would make a standard stream treat the write
        // as failed.
        return count;
    }
    int sync() override {
        stream_.flush();
        // In the streambuf contract 0 means success and -1 failure.
        return 0;
    }

  private:
    NVStream& stream_;
};

// Any type other than OUTPUT_STREAM counts as the error stream, the same rule as in getInstance.
// The buffer keeps the returned reference, so the stream must outlive it.
NVStream& streamOf(nvutil::io::StreamTypeEnum type) {
    return type == nvutil::io::OUTPUT_STREAM ? NVStream::NVOut() : NVStream::NVErr();
}

}  // namespace

NVSink::~NVSink() = default;

StreamBufferSink::~StreamBufferSink() = default;

nvutil::io::SinkTraits NVSink::getTraits() const {
    return {};
}

boost::shared_ptr<ActiveCmdWinSinkProxy> ActiveCmdWinSinkProxy::getInstance(
    nvutil::io::StreamTypeEnum stream, boost::shared_ptr<CmdWinSinkHolder> const&) {
    // The first call makes both proxies, whichever stream it asks for. They are never deleted, so
    // they stay usable while other statics are destroyed.
    static auto* const output = new boost::shared_ptr<ActiveCmdWinSinkProxy>(
        boost::make_shared<ActiveCmdWinSinkProxy>(nvutil::io::OUTPUT_STREAM));
    static auto* const error = new boost::shared_ptr<ActiveCmdWinSinkProxy>(
        boost::make_shared<ActiveCmdWinSinkProxy>(nvutil::io::ERROR_STREAM));
    return stream == nvutil::io::OUTPUT_STREAM ? *output : *error;
}

ActiveCmdWinSinkProxy::ActiveCmdWinSinkProxy(nvutil::io::StreamTypeEnum stream)
    : stream_(stream),
      buffer_(boost::shared_ptr<std::basic_streambuf<char16_t>>(
          new CommandWindowBuffer(streamOf(stream)))) {}

boost::shared_ptr<std::basic_streambuf<char16_t>>
ActiveCmdWinSinkProxy::getUnicodeOutStreamBuffer() {
    return buffer_;
}

void ActiveCmdWinSinkProxy::flush() {
    // pubsync reaches CommandWindowBuffer::sync, which flushes the stream.
    buffer_->pubsync();
}

void ActiveCmdWinSinkProxy::setDirty(bool dirty) {
    dirty_ = dirty;
    Journal::append([&] {
        // The stream comes first, 0 for output and 1 for error, then the flag: a dirty error
        // stream gives "io setDirty 1 1".
        return std::string("io setDirty ") + (stream_ == nvutil::io::OUTPUT_STREAM ? "0" : "1") +
               (dirty ? " 1" : " 0");
    });
}

nvutil::io::SinkTraits ActiveCmdWinSinkProxy::getTraits() const {
    return nvutil::io::SinkTraits(true, true);
}

bool ActiveCmdWinSinkProxy::isDirty() const {
    return dirty_;
}

}  // namespace services::io

namespace nvutil::io {

// A null sink gets default traits instead of being dereferenced.
SinkTraits::SinkTraits(boost::shared_ptr<services::io::NVSink> const& sink)
    : SinkTraits(sink ? sink->getTraits() : SinkTraits()) {}

}  // namespace nvutil::io
