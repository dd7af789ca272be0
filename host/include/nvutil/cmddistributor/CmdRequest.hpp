#pragma once

#include <string>
#include <utility>

#include <boost/exception/enable_current_exception.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/cmddistributor/Types.hpp"

namespace services::io {
class NVSink;
}  // namespace services::io

namespace nvutil::cmddistributor {

// A request that a requester submits through the command distributor: a packet, the client
// stream it comes from and the sinks its output goes to.
class TZKHOST_API CmdRequest {
  public:
    using Sink = boost::shared_ptr<services::io::NVSink>;

    CmdRequest(TzkStreamID stream, Sink outputSink, Sink errorSink)
        : stream_(stream), outputSink_(std::move(outputSink)), errorSink_(std::move(errorSink)) {}
    virtual ~CmdRequest();

    // The request's packet; empty for a request that carries none.
    virtual boost::shared_ptr<IIP const> getIIP() const = 0;

    TzkStreamID getStreamID() const { return stream_; }
    Sink const& getOutputSink() const { return outputSink_; }
    Sink const& getErrorSink() const { return errorSink_; }

  private:
    TzkStreamID stream_;
    Sink outputSink_;
    Sink errorSink_;
};

template <class Request>
struct CmdRequestTraits;

template <>
struct CmdRequestTraits<CmdRequest> {
    // Raises the error that a result carries (so that boost::current_exception keeps its
    // type); a result without one yields nothing.
    static void extractResult(IIPResult& result) {
        if (result.getError()) throw boost::enable_current_exception(*result.getError());
    }
};

template <class Result>
class FcnCmdRequest;

// A request that runs a plain function on the interpreter as a "packaged_task" packet.
template <>
class FcnCmdRequest<void> : public CmdRequest {
  public:
    // Empty work runs as a function that does nothing.
    FcnCmdRequest(Sink outputSink, Sink errorSink, boost::function<void()> work, std::string label)
        : CmdRequest(TZK_STREAM_NONE, std::move(outputSink), std::move(errorSink)),
          iip_(boost::make_shared<PackagedTaskIIP>(
              work.empty() ? boost::function<void()>([] {}) : std::move(work), getOutputSink(),
              getErrorSink(), std::string("packaged_task"), label)),
          label_(std::move(label)) {}
    ~FcnCmdRequest() override = default;

    boost::shared_ptr<IIP const> getIIP() const override { return iip_; }
    std::string const& getLabel() const { return label_; }

  private:
    boost::shared_ptr<PackagedTaskIIP const> iip_;
    std::string label_;
};

}  // namespace nvutil::cmddistributor
