#include "foundation/msg_svc/threadutil/CountedMutex.hpp"

#include <stdexcept>

#include "nvutil/bvn/BFL.hpp"

namespace foundation::msg_svc::threadutil {

void CountedMutex::lock() {
    auto const self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    if (count_ > 0 && owner_ == self) {
        ++count_;
        return;
    }
    released_.wait(lock, [this] { return count_ == 0; });
    owner_ = self;
    count_ = 1;
}

bool CountedMutex::try_lock() {
    auto const self = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    if (count_ > 0 && owner_ != self) return false;
    owner_ = self;
    ++count_;
    return true;
}

void CountedMutex::unlock() {
    std::lock_guard lock(mutex_);
    if (count_ == 0 || owner_ != std::this_thread::get_id())
        throw std::logic_error("CountedMutex::unlock by a thread that does not own it");
    if (--count_ == 0) {
        owner_ = std::thread::id();
        released_.notify_all();
    }
}

bool CountedMutex::isOwnedByCurrentThread() const {
    std::lock_guard lock(mutex_);
    return count_ > 0 && owner_ == std::this_thread::get_id();
}

std::size_t CountedMutex::getLockCount() const {
    std::lock_guard lock(mutex_);
    return count_ > 0 && owner_ == std::this_thread::get_id() ? count_ : 0;
}

std::size_t CountedMutex::releaseAll() {
    std::lock_guard lock(mutex_);
    if (count_ == 0 || owner_ != std::this_thread::get_id()) return 0;
    std::size_t const levels = count_;
    count_ = 0;
    owner_ = std::thread::id();
    released_.notify_all();
    return levels;
}

void CountedMutex::reacquire(std::size_t levels) {
    if (levels == 0) return;
    lock();
    std::lock_guard guard(mutex_);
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
