/*
 * Carries stream text to the requester it belongs to, as events on an event manager, or to the
 * command window under the null identifier. ForwardingSinkBuffer gathers text until it is synced
 * or destroyed, while ForwardingSinkProxy makes a buffer on first demand that sends every write at
 * once. Both ways end in forwardText, which chooses the destination.
 */
#include "nvutil/io/ForwardingSink.hpp"

#include <boost/make_shared.hpp>

#include "io/WriteThroughBuffer.hpp"
#include "nvutil/io/StreamOutputEvent.hpp"
#include "services/io/NVStream.hpp"

namespace nvutil::io {

namespace {

using foundation::msg_svc::eventmgr::EventMgr;

// Publishes text on the event manager given, else on the source's; nothing without either.
// Text under the null identifier belongs to no request: it goes to the command window.
void forwardText(nvutil::cmddistributor::IDType const& id, StreamTypeEnum stream,
                 boost::shared_ptr<EventMgr> const& eventMgr, EventMgrSource const& source,
                 std::u16string text, bool packetOutput) {
    // A sync with nothing pending therefore publishes no event.
    if (text.empty()) return;
    // Tested before an event manager is looked for, so this text arrives even when there is none.
    // It bypasses the stream's stack, where an ordinary write could lead back into a forwarding
    // sink.
    if (id == nvutil::cmddistributor::IDType(0, 0)) {
        (stream == OUTPUT_STREAM ? services::io::NVStream::NVOut()
                                 : services::io::NVStream::NVErr())
            .writeCommandWindow(text);
        return;
    }
    // Without a fixed manager the source is asked again for each text, so the manager it names at
    // that moment gets the event.
    boost::shared_ptr<EventMgr> const to = eventMgr ? eventMgr : (source ? source() : nullptr);
    if (!to) return;
    to->publish(
        boost::make_shared<StreamOutputEvent const>(id, stream, std::move(text), packetOutput), 1);
}

// The buffer of a forwarding sink proxy: every write goes out at once.
class ImmediateBuffer : public services::io::WriteThroughBuffer {
  public:
    ImmediateBuffer(nvutil::cmddistributor::IDType const& id, StreamTypeEnum stream,
                    boost::shared_ptr<EventMgr> eventMgr, EventMgrSource source, bool packetOutput)
        : id_(id),
          stream_(stream),
          eventMgr_(std::move(eventMgr)),
          source_(std::move(source)),
          packetOutput_(packetOutput) {}

  protected:
    // The full count is reported even if no event manager was found, so the writing stream sees no
    // failure. An exception from publishing does leave this method, unlike
    // ForwardingSinkBuffer::forward.
    std::streamsize xsputn(char16_t const* text, std::streamsize count) override {
        forwardText(id_, stream_, eventMgr_, source_,
                    std::u16string(text, static_cast<size_t>(count)), packetOutput_);
        return count;
    }

  private:
    nvutil::cmddistributor::IDType const id_;
    StreamTypeEnum const stream_;
    boost::shared_ptr<EventMgr> const eventMgr_;
    EventMgrSource const source_;
    bool const packetOutput_;
};

}  // namespace

ForwardingSinkBuffer::ForwardingSinkBuffer(nvutil::cmddistributor::IDType const& id,
                                           StreamTypeEnum const& stream,
                                           boost::shared_ptr<EventMgr> const& eventMgr,
                                           EventMgrSource source, bool interactive, bool hyperlinks)
    : id_(id),
      stream_(stream),
      eventMgr_(eventMgr),
      source_(std::move(source)),
      interactive_(interactive),
      hyperlinks_(hyperlinks) {}

// Sends what was written since the last sync; forward is noexcept, so nothing is thrown out of the
// destructor.
ForwardingSinkBuffer::~ForwardingSinkBuffer() {
    forward();
}

std::u16string ForwardingSinkBuffer::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

// Only collects: writes of "ab" and "c" followed by a sync go out as one event with "abc".
std::streamsize ForwardingSinkBuffer::xsputn(char16_t const* text, std::streamsize count) {
    std::lock_guard lock(mutex_);
    pending_.append(text, static_cast<size_t>(count));
    return count;
}

// End-of-file carries no character and is answered with success. A real character goes through
// xsputn, which takes the lock itself, so none is taken here.
ForwardingSinkBuffer::int_type ForwardingSinkBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char16_t const ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
}

// Reports success even when the text was lost, because forward swallows the failure.
int ForwardingSinkBuffer::sync() {
    forward();
    return 0;
}

void ForwardingSinkBuffer::forward() noexcept {
    std::u16string text;
    {
        std::lock_guard lock(mutex_);
        // The swap takes the text and empties the buffer in one locked step, so two threads
        // syncing at once cannot send it twice. Publishing happens after the lock is released, so
        // a receiver that writes to this buffer again does not block on it.
        text.swap(pending_);
    }
    try {
        forwardText(id_, stream_, eventMgr_, source_, std::move(text), false);
    } catch (...) {
        // A requester that cannot be reached loses this text, not the stream.
    }
}

ForwardingSinkProxy::ForwardingSinkProxy(nvutil::cmddistributor::IDType const& id,
                                         StreamTypeEnum const& stream, SinkTraits const& traits,
                                         boost::shared_ptr<EventMgr> const& eventMgr,
                                         EventMgrSource source)
    : ForwardingSinkProxy(NO_EXTENSIONS, id, stream, traits, eventMgr, std::move(source)) {}

ForwardingSinkProxy::ForwardingSinkProxy(Extensions extensions,
                                         nvutil::cmddistributor::IDType const& id,
                                         StreamTypeEnum const& stream, SinkTraits const& traits,
                                         boost::shared_ptr<EventMgr> const& eventMgr,
                                         EventMgrSource source)
    : extensions_(extensions),
      traits_(traits),
      id_(id),
      stream_(stream),
      eventMgr_(eventMgr),
      source_(std::move(source)) {}

ForwardingSinkProxy::~ForwardingSinkProxy() = default;

// Threads that ask at the same time get the same buffer. The creation must run once only, because
// it moves source_ into the buffer and leaves nothing usable behind.
ForwardingSinkProxy::Buffer const& ForwardingSinkProxy::buffer() {
    std::call_once(bufferOnce_, [this] {
        buffer_ = boost::make_shared<ImmediateBuffer>(id_, stream_, eventMgr_, std::move(source_),
                                                      (extensions_ & PACKET_OUTPUT) != 0);
        // Set after buffer_ is assigned: flush does not go through call_once and relies on this
        // flag before it touches the pointer.
        bufferMade_.store(true);
    });
    return buffer_;
}

boost::shared_ptr<std::basic_streambuf<char16_t>> ForwardingSinkProxy::getUnicodeOutStreamBuffer() {
    return buffer();
}

void ForwardingSinkProxy::flush() {
    // A buffer that was never made holds nothing.
    if (bufferMade_.load()) buffer_->pubsync();
}

void ForwardingSinkProxy::setDirty(bool) {}

SinkTraits ForwardingSinkProxy::getTraits() const {
    return traits_;
}

}  // namespace nvutil::io
