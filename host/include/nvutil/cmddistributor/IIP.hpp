#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "nvutil/cmddistributor/Types.hpp"
#include "nvutil/io/SinkTraits.hpp"

namespace foundation::msg_svc::eventmgr {
class BaseEvent;
}  // namespace foundation::msg_svc::eventmgr

namespace services::io {
class NVSink;
}  // namespace services::io

namespace nvutil::cmddistributor {

class IIPResult;

// An interpreter input packet: shared and immutable once queued. The plugin type names the
// plugin that runs it.
class TZKHOST_API IIP {
  public:
    // A requester's way around the event manager: a bypass that accepts a packet receives its
    // result (or its Discarded event) directly instead of a reply through the message queue.
    class TZKHOST_API EventMgrBypass {
      public:
        virtual ~EventMgrBypass();
        // Whether the bypass takes the packet of this identifier.
        virtual bool accepts(IDType const& id) const = 0;
        // The result of an accepted packet; requestNumber is the request's routing number, and
        // mustFlush tells whether output went out since the packet started.
        virtual void deliverResult(std::unique_ptr<IIPResult> result, uint64_t requestNumber,
                                   bool mustFlush) = 0;
        // The Discarded event of an accepted packet.
        virtual void deliverDiscarded(
            boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const> const& event,
            uint64_t requestNumber) = 0;
    };

    virtual ~IIP();

    virtual std::string getPluginType() const = 0;
    // The client stream that delivered the packet.
    virtual TzkStreamID getStreamID() const = 0;
    // A short description of the request for logs and crash reports; the packet keeps it, so
    // that reading it copies nothing.
    virtual std::u16string const& getIIPSource() const = 0;
    // Writes a short description of the packet (its plugin type and client stream; never the
    // request's text) for logs.
    virtual void write(std::ostream& os) const {
        os << '"' << getPluginType() << "\" stream=" << static_cast<uint32_t>(getStreamID());
    }
    // The same description as a text, as log records show a request.
    std::string toString() const;

    // The requester's bypass; empty when it has none.
    virtual boost::shared_ptr<EventMgrBypass> getEventMgrBypass() const { return bypass_; }
    // Whether a bypassed result must flush output even when none went out since the start.
    virtual bool getBypassMustFlush() const { return bypassMustFlush_; }
    // Gives the packet a bypass; called by the requester before the packet is delivered.
    void setEventMgrBypass(boost::shared_ptr<EventMgrBypass> bypass, bool mustFlush = false) {
        bypass_ = std::move(bypass);
        bypassMustFlush_ = mustFlush;
    }

    // The requester's own sinks for the packet's output and error streams; empty when it has
    // none, and the packet's output is then forwarded to it.
    virtual boost::shared_ptr<services::io::NVSink> getOutSink() const { return outSink_; }
    virtual boost::shared_ptr<services::io::NVSink> getErrorSink() const { return errorSink_; }
    // What the requester's output and error streams can show.
    virtual nvutil::io::SinkTraits getOutTraits() const { return outTraits_; }
    virtual nvutil::io::SinkTraits getErrTraits() const { return errTraits_; }
    // Set by the requester before the packet is delivered.
    void setSinks(boost::shared_ptr<services::io::NVSink> out,
                  boost::shared_ptr<services::io::NVSink> error) {
        outSink_ = std::move(out);
        errorSink_ = std::move(error);
    }
    void setTraits(nvutil::io::SinkTraits out, nvutil::io::SinkTraits error) {
        outTraits_ = out;
        errTraits_ = error;
    }

  protected:
    IIP() = default;

  private:
    boost::shared_ptr<EventMgrBypass> bypass_;
    bool bypassMustFlush_ = false;
    boost::shared_ptr<services::io::NVSink> outSink_;
    boost::shared_ptr<services::io::NVSink> errorSink_;
    nvutil::io::SinkTraits outTraits_;
    nvutil::io::SinkTraits errTraits_;
};

}  // namespace nvutil::cmddistributor
