#pragma once

#include <string>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/eventmgr/BaseEvent.hpp"
#include "nvutil/cmddistributor/Types.hpp"
#include "nvutil/io/PrintableErrorEvent.hpp"
#include "nvutil/io/StreamType.hpp"

namespace nvutil::io {

// Text that a request wrote to one of its streams, forwarded to its requester by a forwarding
// sink or buffer.
class TZKHOST_API StreamOutputEvent : public foundation::msg_svc::eventmgr::BaseEvent,
                                      public PrintableEvent {
  public:
    StreamOutputEvent(nvutil::cmddistributor::IDType id, StreamTypeEnum stream, std::u16string text,
                      bool packetOutput)
        : id_(id), stream_(stream), text_(std::move(text)), packetOutput_(packetOutput) {}
    ~StreamOutputEvent() override;

    nvutil::cmddistributor::IDType getID() const { return id_; }
    StreamTypeEnum getStream() const { return stream_; }
    std::u16string const& getText() const { return text_; }
    // Whether a running packet's own sink wrote it (the proxy's extension value 1).
    bool isPacketOutput() const { return packetOutput_; }
    // "id=<id> stream=<n>[ packet] text=<text>".
    std::string describe() const override;

  private:
    nvutil::cmddistributor::IDType id_;
    StreamTypeEnum stream_;
    std::u16string text_;
    bool packetOutput_;
};

}  // namespace nvutil::io
