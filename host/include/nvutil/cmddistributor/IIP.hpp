#pragma once

#include <string>

#include "foundation/HostExport.hpp"
#include "nvutil/cmddistributor/Types.hpp"

namespace nvutil::cmddistributor {

// An interpreter input packet: shared and immutable once queued. The plugin type names the
// plugin that runs it.
class TZKHOST_API IIP {
public:
    virtual ~IIP();

    virtual std::string getPluginType() const = 0;
    // The client stream that delivered the packet.
    virtual TzkStreamID getStreamID() const = 0;
    // A short description of the request for logs and crash reports.
    virtual std::u16string getIIPSource() const = 0;

protected:
    IIP() = default;
};

}  // namespace nvutil::cmddistributor
