// Stand-ins, until their owning sources are built, for queue-manager operations that a packet's
// run calls. Each is a weak definition that the real one replaces as soon as it is linked in;
// delete a stand-in once its real definition exists.
#include "DefaultTzk.hpp"

namespace tzk {

__attribute__((weak)) nvutil::tracelogger::IIPTraceLogger& DefaultTzk::getIIPTraceLogger() {
    return iipTraceLogger_;
}

}  // namespace tzk
