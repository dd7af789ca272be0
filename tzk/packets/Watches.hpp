#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <typeinfo>

#include <boost/shared_ptr.hpp>

#include "common/EventPublication.hpp"
#include "common/Log.hpp"
#include "tzk/SmallMutex.hpp"
#include "tzk/Types.hpp"

namespace tzk {

// The watch tokens of one event manager, made once when its first packet is built and shared
// by every later packet of that event manager: a state change asks a cached token whether
// anybody listens instead of asking the event manager for a new token each time.
// Not changed after construction; read by several threads without a lock.
class Watches {
  public:
    // Makes the nine tokens from em; an exception from em leaves the constructor.
    explicit Watches(EventMgr& em);
    Watches(Watches const&) = delete;
    Watches& operator=(Watches const&) = delete;

    // Whether anybody subscribed to the state event E (Started, Suspended, Resumed, Requeued,
    // Reactivated or Discarded); the answer is logged at level 2.
    template <class E>
    bool hasSubscriptions() const {
        bool const flag = token<E>().hasSubscriptions();
        // The type name is demangled only for a record that is written.
        if (isLevelEnabled(logger_, logLevel::arguments))
            logRecord(logger_, logLevel::arguments, " flag=", flag ? 1 : 0,
                      " fl::diag::demangle<EventType>()=",
                      fl::diag::demangle_typeid_name(typeid(E).name(), true));
        return flag;
    }

    // The token of E: one of the six state events, the last-packet or the completed event. The
    // packet's result publications ask it without a record.
    template <class E>
    foundation::msg_svc::eventmgr::WatchToken const& token() const {
        return *tokens_[indexOf<E>()];
    }

    static constexpr size_t tokenCount = 9;

  private:
    template <class E>
    static constexpr size_t indexOf();

    mutable DiagnosticLogger logger_;
    std::array<std::unique_ptr<foundation::msg_svc::eventmgr::WatchToken>, tokenCount> tokens_;
};

template <>
constexpr size_t Watches::indexOf<cmddistributor::detail::LastIIPEvent>() {
    return 0;
}
template <>
constexpr size_t Watches::indexOf<cmddistributor::IIPCompletedEvent>() {
    return 7;
}
template <>
constexpr size_t Watches::indexOf<cmddistributor::IIPDiscardedEvent>() {
    return 1;
}
template <>
constexpr size_t Watches::indexOf<cmddistributor::IIPReactivatedEvent>() {
    return 2;
}
template <>
constexpr size_t Watches::indexOf<cmddistributor::IIPRequeuedEvent>() {
    return 3;
}
template <>
constexpr size_t Watches::indexOf<cmddistributor::IIPResumedEvent>() {
    return 4;
}
template <>
constexpr size_t Watches::indexOf<cmddistributor::IIPStartedEvent>() {
    return 5;
}
template <>
constexpr size_t Watches::indexOf<cmddistributor::IIPSuspendedEvent>() {
    return 6;
}

// The watch record of an event manager (which must not be empty), made when there is none.
boost::shared_ptr<Watches> getWatches(boost::shared_ptr<EventMgr> const& em);

// A copy of the watch record of one event manager, kept by whoever makes many packets for it
// (a queue manager for its local event manager), so that each packet does not look the record up
// in the process-wide map. Tzk::releaseResources makes every copy stale: the next packet takes
// the record from the map again, as it would without a copy.
//
// Threads: any thread; mutex_ guards the copy.
class WatchesCache {
  public:
    // What getWatches(em) gives.
    boost::shared_ptr<Watches> get(boost::shared_ptr<EventMgr> const& em);

  private:
    SmallMutex mutex_;
    boost::shared_ptr<EventMgr> em_;      // guarded by mutex_; keeps its address unique
    boost::shared_ptr<Watches> watches_;  // guarded by mutex_; em_'s record
    uint64_t releases_ = 0;               // guarded by mutex_; the releases counted when copied
};

// The number of event managers that have a watch record (for diagnostics and tests).
size_t watchRecordCount();

}  // namespace tzk
