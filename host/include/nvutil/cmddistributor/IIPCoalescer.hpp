#pragma once

#include <cstdint>
#include <memory>

#include "foundation/HostExport.hpp"
#include "nvutil/cmddistributor/EnqueueSettings.hpp"

namespace nvutil::cmddistributor {

// The service a coalescer plug-in registers, under the service property "eventTag" naming the
// stream of packets it judges. Given a newly delivered packet's data and an older queued one's
// of the same stream, it decides which of the two is still worth running.
class TZKHOST_API IIPCoalescer {
  public:
    enum Decision : int32_t {
        NotRelated = 0,        // both stay
        SupersedesOlder = 1,   // the new packet makes the older one pointless
        NewIsUnnecessary = 2,  // the older packet makes the new one pointless
        Stop = 3,              // both stay; look no further
    };

    virtual ~IIPCoalescer();
    // Called with the queue manager's lock held: it must not wait for another thread that needs
    // that manager.
    virtual int32_t decide(std::shared_ptr<CoalesceableData> newer,
                           std::shared_ptr<CoalesceableData> older) = 0;
};

}  // namespace nvutil::cmddistributor
