// The queue-manager operations that its packet objects use: the pop with which a packet that
// sends its result leaves the execution stack and the packet trace logger (the look at a
// packet's state under the lock, checkUnderLock, is made where it is declared).
#include <boost/thread/lock_guard.hpp>

#include "queue/DefaultTzk.hpp"
#include "queue/QueueEntry.hpp"

namespace tzk {

bool DefaultTzk::flushActiveIfTop(IntermediatePacketInfo const* packet) {
    Lock lock(mutex_);
    if (executionStack_.empty() || packetOf(executionStack_.back()).get() != packet) return false;
    executionStack_.pop_back();
    return true;
}

nvutil::tracelogger::IIPTraceLogger& DefaultTzk::getIIPTraceLogger() {
    return iipTraceLogger_;
}

}  // namespace tzk
