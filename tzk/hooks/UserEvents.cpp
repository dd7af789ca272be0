#include "tzk/UserEvents.hpp"

namespace tzk::detail {

// The pending-events callbacks are not built yet: nothing is installed.
void initUserEvents() {}

}  // namespace tzk::detail
