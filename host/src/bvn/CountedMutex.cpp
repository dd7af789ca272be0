#include "foundation/msg_svc/threadutil/CountedMutex.hpp"

#include <stdexcept>

#include "nvutil/bvn/BFL.hpp"

namespace foundation::msg_svc::threadutil {

void CountedMutex::lockHeld(std::thread::id self) {
    held_.lock();
    owner_.store(self, std::memory_order_relaxed);
    count_ = 1;
}

bool CountedMutex::try_lock() {
    auto const self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++count_;
        return true;
    }
    if (!held_.try_lock()) return false;
    owner_.store(self, std::memory_order_relaxed);
    count_ = 1;
    return true;
}

void CountedMutex::throwNotOwned() {
    throw std::logic_error("CountedMutex::unlock by a thread that does not own it");
}

void CountedMutex::releaseHeld() noexcept {
    // The owner is cleared before the unlock; done afterwards, the store could wipe the id of a
    // thread that had just locked.
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    held_.unlock();
}

std::size_t CountedMutex::getLockCount() const {
    return isOwnedByCurrentThread() ? count_ : 0;
}

std::size_t CountedMutex::releaseAll() {
    if (!isOwnedByCurrentThread()) return 0;
    std::size_t const levels = count_;
    count_ = 0;
    releaseHeld();
    return levels;
}

// For three levels, lock() makes the count 1 and then 2 are added. Zero, from a thread that owned
// nothing, takes no lock.
void CountedMutex::reacquire(std::size_t levels) {
    if (levels == 0) return;
    lock();
    count_ += levels - 1;
}

ReleaseCountedMutexGuard::ReleaseCountedMutexGuard(CountedMutex& mutex)
    : mutex_(mutex), levels_(mutex.releaseAll()) {}

ReleaseCountedMutexGuard::~ReleaseCountedMutexGuard() {
    mutex_.reacquire(levels_);
}

}  // namespace foundation::msg_svc::threadutil

namespace nvutil::bvn {

std::shared_ptr<foundation::msg_svc::threadutil::CountedMutex> getBFL() {
    // Never destroyed: threads may still give it up while the process ends.
    static auto* const bfl = new std::shared_ptr<foundation::msg_svc::threadutil::CountedMutex>(
        std::make_shared<foundation::msg_svc::threadutil::CountedMutex>());
    return *bfl;
}

}  // namespace nvutil::bvn
