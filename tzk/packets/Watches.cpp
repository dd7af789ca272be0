// The watch records of the event managers: one per event manager, in a process-wide map.
#include "packets/Watches.hpp"

#include <atomic>
#include <mutex>
#include <new>

#include <boost/make_shared.hpp>

#include "foundation/msg_svc/threadutil/ConcurrentTBBHashMap.hpp"
#include "tzk/Tzk.hpp"

namespace tzk {

namespace {

namespace cmd = nvutil::cmddistributor;
using WatchesMap = foundation::msg_svc::threadutil::ConcurrentTBBHashMap<
    foundation::msg_svc::threadutil::ConcurrentMap<boost::shared_ptr<EventMgr>,
                                                   boost::shared_ptr<Watches>>>;

// The map lives in place in static storage and is built on the first getWatches; until then
// releaseResources has nothing to do.
struct WatchesStorage {
    alignas(WatchesMap) unsigned char bytes[sizeof(WatchesMap)];
    std::atomic<bool> built{false};
    std::once_flag once;

    WatchesMap& map() { return *std::launder(reinterpret_cast<WatchesMap*>(bytes)); }
    ~WatchesStorage() {
        if (built.load()) map().~WatchesMap();
    }
};
WatchesStorage storage;

void buildMap() {
    new (storage.bytes) WatchesMap();
    storage.built.store(true);
}

// Counts the calls of Tzk::releaseResources, each after its erasure: a copy made under an older
// count may hold an erased record.
std::atomic<uint64_t> releases{0};

}  // namespace

Watches::Watches(EventMgr& em) : logger_(watchesLoggerName) {
    using foundation::msg_svc::eventmgr::makeWatchToken;
    tokens_[0] = makeWatchToken<cmd::detail::LastIIPEvent>(em);
    tokens_[1] = makeWatchToken<cmd::IIPDiscardedEvent>(em);
    tokens_[2] = makeWatchToken<cmd::IIPReactivatedEvent>(em);
    tokens_[3] = makeWatchToken<cmd::IIPRequeuedEvent>(em);
    tokens_[4] = makeWatchToken<cmd::IIPResumedEvent>(em);
    tokens_[5] = makeWatchToken<cmd::IIPStartedEvent>(em);
    tokens_[6] = makeWatchToken<cmd::IIPSuspendedEvent>(em);
    tokens_[7] = makeWatchToken<cmd::IIPCompletedEvent>(em);
    tokens_[8] = makeWatchToken<Tolvarind::ExecutionEvents::ExitDebuggerEvent>(em);
}

boost::shared_ptr<Watches> getWatches(boost::shared_ptr<EventMgr> const& em) {
    std::call_once(storage.once, &buildMap);
    // A Watches that fails to build leaves no record behind: the next packet tries again.
    return storage.map().findOrInsert(em, [&em] { return boost::make_shared<Watches>(*em); });
}

size_t watchRecordCount() {
    return storage.built.load() ? storage.map().size() : 0;
}

boost::shared_ptr<Watches> WatchesCache::get(boost::shared_ptr<EventMgr> const& em) {
    // Read before the record: a release that this read misses may still be under way, and a
    // packet made meanwhile may have either record.
    uint64_t const released = releases.load(std::memory_order_acquire);
    {
        std::lock_guard lock(mutex_);
        if (watches_ && em_ == em && releases_ == released) return watches_;
    }
    boost::shared_ptr<Watches> watches = getWatches(em);
    std::lock_guard lock(mutex_);
    em_ = em;
    watches_ = watches;
    releases_ = released;
    return watches;
}

void Tzk::releaseResources(boost::shared_ptr<EventMgr> const& em) {
    if (!storage.built.load()) return;
    storage.map().erase(em);
    releases.fetch_add(1, std::memory_order_release);
}

}  // namespace tzk
