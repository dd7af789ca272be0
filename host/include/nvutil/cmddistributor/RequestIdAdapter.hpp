#pragma once

#include "foundation/HostExport.hpp"
#include "nvutil/cmddistributor/Types.hpp"

namespace nvutil::cmddistributor {

// The identifier of the request that the calling thread serves. Events that derive from it are
// published on behalf of that request.
class TZKHOST_API RequestIdAdapter {
  public:
    // The calling thread's request identifier (IDType(0, 0) until one is set).
    IDType getRequestId() const;
    // Makes id the calling thread's request identifier; recorded in the journal as
    // "requestId <first>:<second>".
    static void setRequestId(IDType id);
};

}  // namespace nvutil::cmddistributor
