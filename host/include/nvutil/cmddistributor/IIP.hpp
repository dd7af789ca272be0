#pragma once

#include <ostream>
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
    // Writes a short description of the packet (its plugin type and client stream; never the
    // request's text) for logs.
    virtual void write(std::ostream& os) const {
        os << '"' << getPluginType() << "\" stream=" << static_cast<uint32_t>(getStreamID());
    }

protected:
    IIP() = default;
};

}  // namespace nvutil::cmddistributor
