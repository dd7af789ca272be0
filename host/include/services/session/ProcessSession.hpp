#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"

namespace bvn {

// The options of the process session that the library reads.
struct SessionOptions {
    // How the process runs; in mode 6 errors are not printed.
    int32_t runMode = 0;
    // An option of the session's shutdown; 0 means unset.
    int32_t shutdownOption = 0;
};

class TZKHOST_API Session {
  public:
    virtual ~Session();
    virtual SessionOptions getOptions() const = 0;
};

class TZKHOST_API ProcessSession {
  public:
    // The process session; empty when the process runs without one (the stand-in's default;
    // the test controls in tzkhost/testing/Session.hpp make one).
    static boost::shared_ptr<Session> session();
};

}  // namespace bvn
