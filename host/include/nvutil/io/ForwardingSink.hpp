#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/eventmgr/EventMgr.hpp"
#include "nvutil/cmddistributor/Types.hpp"
#include "nvutil/io/SinkTraits.hpp"
#include "nvutil/io/StreamType.hpp"
#include "services/io/NVSink.hpp"

namespace nvutil::io {

using EventMgrSource = std::function<boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr>()>;

// Collects what a request writes to a stream and forwards it to the requester, as one
// StreamOutputEvent per synchronisation (nothing for nothing collected, the rest at
// destruction). The event goes to the event manager given, or, without one, to the one that
// the source yields at that moment (none: the text is dropped). Under the null identifier
// IDType(0, 0) the text belongs to no request and goes to the stream's command window instead.
//
// Threads: writes and synchronisations may come from any thread; the collected text is guarded
// by mutex_, and events are published outside it.
class TZKHOST_API ForwardingSinkBuffer : public std::basic_streambuf<char16_t> {
  public:
    ForwardingSinkBuffer(nvutil::cmddistributor::IDType const& id, StreamTypeEnum const& stream,
                         boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> const& eventMgr,
                         EventMgrSource source, bool interactive, bool hyperlinks);
    ~ForwardingSinkBuffer() override;

    bool isInteractive() const { return interactive_; }
    bool usesHyperlinks() const { return hyperlinks_; }
    // The text collected and not forwarded yet.
    std::u16string pending() const;

  protected:
    std::streamsize xsputn(char16_t const* text, std::streamsize count) override;
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    void forward() noexcept;

    nvutil::cmddistributor::IDType const id_;                                    // fixed
    StreamTypeEnum const stream_;                                                // fixed
    boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> const eventMgr_;  // fixed
    EventMgrSource const source_;                                                // fixed
    bool const interactive_;                                                     // fixed
    bool const hyperlinks_;                                                      // fixed
    mutable std::mutex mutex_;
    std::u16string pending_;  // guarded by mutex_
};

// A sink that forwards every write to the requester at once, one StreamOutputEvent per write,
// to the event manager given or else the source's (as ForwardingSinkBuffer). Its buffer is made
// when it is first asked for: a sink that nothing is written to (a packet that prints nothing)
// makes none.
//
// Threads: any thread; the buffer is made once under bufferOnce_ and fixed from then on.
class TZKHOST_API ForwardingSinkProxy : public services::io::NVSink {
  public:
    // What a derived proxy adds. PACKET_OUTPUT: the sink belongs to a running packet, and its
    // events say so.
    enum Extensions : uint32_t { NO_EXTENSIONS = 0, PACKET_OUTPUT = 1 };

    ForwardingSinkProxy(nvutil::cmddistributor::IDType const& id, StreamTypeEnum const& stream,
                        SinkTraits const& traits,
                        boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> const& eventMgr,
                        EventMgrSource source);
    ~ForwardingSinkProxy() override;

    boost::shared_ptr<std::basic_streambuf<char16_t>> getUnicodeOutStreamBuffer() override;
    void flush() override;
    void setDirty(bool dirty) override;
    SinkTraits getTraits() const override;
    Extensions getExtensions() const { return extensions_; }

  protected:
    ForwardingSinkProxy(Extensions extensions, nvutil::cmddistributor::IDType const& id,
                        StreamTypeEnum const& stream, SinkTraits const& traits,
                        boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> const& eventMgr,
                        EventMgrSource source);

  private:
    using Buffer = boost::shared_ptr<std::basic_streambuf<char16_t>>;

    // The buffer, made on the first call.
    Buffer const& buffer();

    Extensions const extensions_;                                                // fixed
    SinkTraits const traits_;                                                    // fixed
    nvutil::cmddistributor::IDType const id_;                                    // fixed
    StreamTypeEnum const stream_;                                                // fixed
    boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> const eventMgr_;  // fixed
    EventMgrSource source_;  // handed to the buffer when it is made
    std::once_flag bufferOnce_;
    Buffer buffer_;                        // set once under bufferOnce_, then fixed
    std::atomic<bool> bufferMade_{false};  // atomic, any thread: set once buffer_ is
};

}  // namespace nvutil::io
