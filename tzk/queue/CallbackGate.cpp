#include "queue/CallbackGate.hpp"

namespace tzk::detail {

thread_local CallbackGate* CallbackGate::current = nullptr;

void CallbackGate::leaveGate() {
    std::lock_guard lock(mutex_);
    if (--inside_ == 0) left_.notify_all();
}

void CallbackGate::close() {
    int const self = current == this ? 1 : 0;
    std::unique_lock lock(mutex_);
    closed_ = true;
    left_.wait(lock, [this, self] { return inside_ <= self; });
}

bool CallbackGate::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace tzk::detail
