#pragma once

#include <atomic>
#include <streambuf>

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "nvutil/io/SinkTraits.hpp"
#include "nvutil/io/StreamType.hpp"

namespace services::io {

// An output sink of the command window: where the text written to a stream goes.
class TZKHOST_API NVSink {
  public:
    virtual ~NVSink();
    // The sink's wide output stream buffer; it lives at least as long as the sink.
    virtual boost::shared_ptr<std::basic_streambuf<char16_t>> getUnicodeOutStreamBuffer() = 0;
    virtual void flush() = 0;
    // Marks the sink's view as changed (the command window redraws it).
    virtual void setDirty(bool dirty) = 0;
    // What the sink's requester can show; the default traits unless a sink says otherwise.
    virtual nvutil::io::SinkTraits getTraits() const;
};

// A sink that writes into a stream buffer, with the traits it was given.
class TZKHOST_API StreamBufferSink : public NVSink {
  public:
    StreamBufferSink(boost::shared_ptr<std::basic_streambuf<char16_t>> buffer,
                     nvutil::io::SinkTraits traits)
        : buffer_(std::move(buffer)), traits_(traits) {}
    ~StreamBufferSink() override;
    boost::shared_ptr<std::basic_streambuf<char16_t>> getUnicodeOutStreamBuffer() override {
        return buffer_;
    }
    void flush() override {
        if (buffer_) buffer_->pubsync();
    }
    void setDirty(bool) override {}
    nvutil::io::SinkTraits getTraits() const override { return traits_; }

  private:
    boost::shared_ptr<std::basic_streambuf<char16_t>> const buffer_;
    nvutil::io::SinkTraits const traits_;
};

// The host's holder of a command window's sinks; the stand-in has only the one window.
class CmdWinSinkHolder;

// The sink that stands for the active command window, one per stream. Its buffer writes to the
// stream's command window (NVStream::writeCommandWindow of NVOut or NVErr), whatever is pushed on
// the stream; its traits are interactive, with hyperlinks. setDirty is recorded as
// "io setDirty <stream> <0|1>".
//
// Threads: one process-wide instance per stream, used by the packets of every context at once;
// the dirty flag is atomic, the buffer is the stream's own.
class TZKHOST_API ActiveCmdWinSinkProxy : public NVSink {
  public:
    // The instance for the stream; holder is the host's and may be empty.
    static boost::shared_ptr<ActiveCmdWinSinkProxy> getInstance(
        nvutil::io::StreamTypeEnum stream, boost::shared_ptr<CmdWinSinkHolder> const& holder);

    explicit ActiveCmdWinSinkProxy(nvutil::io::StreamTypeEnum stream);
    boost::shared_ptr<std::basic_streambuf<char16_t>> getUnicodeOutStreamBuffer() override;
    void flush() override;
    void setDirty(bool dirty) override;
    nvutil::io::SinkTraits getTraits() const override;
    bool isDirty() const;

  private:
    nvutil::io::StreamTypeEnum const stream_;                         // fixed at construction
    boost::shared_ptr<std::basic_streambuf<char16_t>> const buffer_;  // fixed at construction
    std::atomic<bool> dirty_{false};                                  // atomic, any thread
};

}  // namespace services::io
