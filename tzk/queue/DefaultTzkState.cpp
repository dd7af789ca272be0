// Counts and plain per-context state of a queue manager.
#include <boost/thread/lock_guard.hpp>

#include "queue/DefaultTzk.hpp"
#include "queue/OrderedWorkQueue.hpp"
#include "queue/QueueEntry.hpp"

namespace tzk {

namespace {}  // namespace

// Modes outside 0 to 7 have no count: the operations leave the counts alone and report 0.
uint64_t DefaultTzk::incrementPacketTypeCount(WhenToDequeue mode) {
    if (mode >= modeCount) return 0;
    // Returns the count before the addition: with two packets of this mode counted, the result is
    // 2 and the count becomes 3. enqueueEntry passes this number on to its caller.
    return packetTypeCounts_[mode].fetch_add(1);
}

uint64_t DefaultTzk::decrementPacketTypeCount(WhenToDequeue mode) {
    if (mode >= modeCount) return 0;
    // Also returns the old value, so taking off the last packet of a mode gives 1, not 0.
    return packetTypeCounts_[mode].fetch_sub(1);
}

void DefaultTzk::incrementNamedPacketCount(std::u16string const& name) {
    if (name.empty()) return;
    // enqueueEntry and pushFront already hold this mutex when they call here; that works because
    // it is recursive.
    Lock lock(mutex_);
    ++namedPacketCounts_[name];
}

void DefaultTzk::decrementNamedPacketCount(std::u16string const& name) {
    if (name.empty()) return;
    Lock lock(mutex_);
    auto it = namedPacketCounts_.find(name);
    // A missing name is normal, since flushQueued clears the whole map.
    if (it == namedPacketCounts_.end()) return;
    // Dropping a name at zero keeps the map limited to names still counted: 2 becomes 1 and stays,
    // 1 becomes 0 and goes.
    if (--it->second == 0) namedPacketCounts_.erase(it);
}

uint64_t DefaultTzk::getPacketTypeCount(WhenToDequeue mode) const {
    if (mode >= modeCount) return 0;
    return packetTypeCounts_[mode].load();
}

uint64_t DefaultTzk::getTotalPacketCount() const {
    uint64_t total = 0;
    // The counters are read one by one without the lock, so a total taken during an enqueue or
    // flush may mix old and new values.
    for (auto const& count : packetTypeCounts_) total += count.load();
    return total;
}

bool DefaultTzk::hasShutdown() const {
    // Read without the lock, so the answer may be outdated at once; enqueueEntry therefore checks
    // the flag again under it.
    return shutdown_;
}

WylID DefaultTzk::getWylID() const {
    return wylid_;
}

bool DefaultTzk::isBootstrapOnly() {
    // An exact match: PREWARM_AND_BOOTSTRAP_ONLY gives false here.
    return permissionLevel_ == BOOTSTRAP_ONLY;
}

bool DefaultTzk::isPrewarmAndBootstrapOnly() {
    return permissionLevel_ == PREWARM_AND_BOOTSTRAP_ONLY;
}

void DefaultTzk::setIncompleteCommand(std::u16string command) {
    incompleteCommand_ = std::move(command);
}

std::u16string DefaultTzk::getIncompleteCommand() const {
    return incompleteCommand_;
}

std::shared_ptr<InterruptStateData>& DefaultTzk::getInterruptStateData() {
    // Hands out the member itself, so a caller can replace the pointer.
    return interruptStateData_;
}

boost::shared_ptr<services::system_events::PpeCondition> DefaultTzk::getPpeCondition() {
    return ppeCondition_;
}

void DefaultTzk::setInterpreterContext(uint64_t context) {
    Lock lock(mutex_);
    interpreterContext_ = context;
}

uint64_t DefaultTzk::getInterpreterContext() noexcept {
    Lock lock(mutex_);
    return interpreterContext_;
}

boost::shared_ptr<EventMgr> const& DefaultTzk::getLocalEventMgr() const {
    return localEventMgr_;
}

void DefaultTzk::publishUncaughtInterrupt() const {
    publishIfWatched<nvutil::io::UncaughtInterruptEvent>(uncaughtInterruptWatch_.token(),
                                                         *localEventMgr_, 1u);
}

void DefaultTzk::requestWakeup() {
    // enqueue calls this only after enqueueEntry returns, so a woken waiter can already find the
    // packet.
    ppeCondition_->notify();
}

void DefaultTzk::terminateFlushQueue() {
    if (!flushQueue_) return;
    try {
        flushQueue_->terminate(false);
    } catch (...) {
        // Terminated already: nothing is left to stop.
    }
}

}  // namespace tzk
