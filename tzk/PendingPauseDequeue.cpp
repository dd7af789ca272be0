// The pause dequeue that the pending-events condition runs while it waits.
#include "DefaultTzk.hpp"

namespace tzk {

// The dequeue of pause packets is not built yet, so there is nothing to give the pending-events
// condition: packets of the pause, pending-events and idle points are only woken for.
void DefaultTzk::installPauseDequeue() {}

}  // namespace tzk
