#pragma once

#include <memory>
#include <string>
#include <tuple>

#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "queue/QueueLock.hpp"
#include "tzk/Types.hpp"

// The parts of a queue entry by name, and the lock of the queue manager's mutex.
namespace tzk {

// Holds the queue manager's mutex_ for a scope.
class Lock {
  public:
    explicit Lock(boost::recursive_mutex& mutex) : mutex_(mutex) {
        detail::acquireQueueLock(mutex);
    }
    ~Lock() { mutex_.unlock(); }
    Lock(Lock const&) = delete;
    Lock& operator=(Lock const&) = delete;

  private:
    boost::recursive_mutex& mutex_;
};

// The dequeue mode the entry was queued for.
inline WhenToDequeue modeOf(TzkQueueEntry const& e) {
    return std::get<0>(e);
}
// The packet; empty for an entry whose packet has left it.
inline boost::shared_ptr<IntermediatePacketInfo> const& packetOf(TzkQueueEntry const& e) {
    return std::get<1>(e);
}
inline boost::shared_ptr<IntermediatePacketInfo>& packetOf(TzkQueueEntry& e) {
    return std::get<1>(e);
}
// The dynamic name that named dequeues and the named counts go by; may be empty.
inline std::u16string const& nameOf(TzkQueueEntry const& e) {
    return std::get<2>(e);
}
// The name of the coalescer that decides about the entry; empty when it is not coalescable.
inline std::u16string const& coalescerNameOf(TzkQueueEntry const& e) {
    return std::get<3>(e);
}
// The data the coalescer compares.
inline std::shared_ptr<cmddistributor::CoalesceableData> const& dataOf(TzkQueueEntry const& e) {
    return std::get<4>(e);
}

}  // namespace tzk
