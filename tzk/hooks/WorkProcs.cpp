#include "tzk/WorkProcs.hpp"

namespace tzk::detail {

// The work-procedure runner is not built yet: nothing is installed.
void initWorkProcs() {}

}  // namespace tzk::detail
