#pragma once

#include <cstdint>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "nvutil/cmddistributor/Types.hpp"
#include "nvutil/prompt/InputRequester.hpp"

namespace nvutil::cmddistributor {

class IIP;
class PromiseDelegate;
class RunOptions;

// The command distributor of one runtime context, as the input-queue library reaches it.
class TZKHOST_API CmdDistributor {
  public:
    virtual ~CmdDistributor();

    // The distributor of a runtime context, made on first use.
    static std::shared_ptr<CmdDistributor> instance(WylID wylid);

    // The interpreter of wylid waits for input from requester while packet id runs, stackDepth
    // packets deep. The stand-in records "cmddistributor requestInput wylid=<n> requester=<n>
    // id=<first>:<second> depth=<n>" in the journal; true when the request was passed on.
    virtual bool requestInput(WylID wylid, nvutil::prompt::InputRequester requester,
                              IDType const& id, int32_t stackDepth);

    // The tracking of one submitted request. While the handle lives an answer waits in the
    // request's delegate; releasing the handle makes the delegate ready.
    class TZKHOST_API RequestTracking {
      public:
        virtual ~RequestTracking();
    };

    // Starts tracking a request: the distributor owns the delegate and hands it the request's
    // answer.
    virtual std::unique_ptr<RequestTracking> trackRequest(boost::shared_ptr<IIP const> iip,
                                                          std::unique_ptr<PromiseDelegate> delegate,
                                                          RunOptions const& options,
                                                          IDType const& id);
    // Delivers a tracked request to this context's queue manager through the registered deliver
    // function, with the options' dequeue point and name. A failed delivery, the reply and the
    // packet's Discarded event all reach the delegate. Records "cmddistributor send id=<a>:<b>"
    // before the delivery and "cmddistributor sent id=<a>:<b>" once it has returned.
    virtual void sendRequest(IDType const& id, RunOptions&& options);

    WylID getWylID() const { return wylid_; }

  protected:
    explicit CmdDistributor(WylID wylid) : wylid_(wylid) {}

  private:
    WylID wylid_;
};

}  // namespace nvutil::cmddistributor
