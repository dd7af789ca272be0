#pragma once

#include <cstdint>

#include "foundation/HostExport.hpp"

namespace nvutil::cmddistributor {

// The answer to a cancel request.
class TZKHOST_API IIPCancelReply {
  public:
    enum CancelStatus : int32_t {
        NOT_FOUND = 0,    // no packet with that identifier is queued or running
        LEFT_ALONE = 1,   // found and left alone
        DISCARDED = 2,    // taken out of the queue
        INTERRUPTED = 3,  // was running and has been interrupted
    };

    explicit IIPCancelReply(CancelStatus status) : status_(status) {}
    virtual ~IIPCancelReply() = default;
    CancelStatus getStatus() const { return status_; }

  private:
    CancelStatus status_;
};

}  // namespace nvutil::cmddistributor
