#pragma once

#include <cstdint>
#include <memory>

#include "foundation/HostExport.hpp"
#include "nvutil/cmddistributor/Types.hpp"
#include "nvutil/prompt/InputRequester.hpp"

namespace nvutil::cmddistributor {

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

    WylID getWylID() const { return wylid_; }

  protected:
    explicit CmdDistributor(WylID wylid) : wylid_(wylid) {}

  private:
    WylID wylid_;
};

}  // namespace nvutil::cmddistributor
