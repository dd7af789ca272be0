#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

#include <oneapi/tbb/concurrent_hash_map.h>

#include "foundation/msg_svc/threadutil/ConcurrentMap.hpp"
#include "foundation/msg_svc/threadutil/HashCompare.hpp"
#include "foundation/msg_svc/threadutil/ReaderPreferringMutex.hpp"

namespace foundation::msg_svc::threadutil {

template <class Interface>
class ConcurrentTBBHashMap;

// ConcurrentMap over a oneTBB hash map with a reader-writer lock of its own. Per-element
// operations take that lock shared and then oneTBB's element lock. Whole-map operations take it
// exclusively; the lock prefers readers, so a whole-map operation that waits never holds back
// shared requests: a thread already holding shared ownership (a findOrInsert factory) can take
// it again. Shared ownership is one atomic operation: every delivery looks up three of these
// maps.
//
// Threads: every operation may be called from any thread. An element function (for_each) runs
// under the exclusive lock and must not use the same map; a factory (findOrInsert) runs under
// the shared lock and its element's lock, and may look up but not call for_each, size or clear.
// Values are copied out, so what a caller holds stays valid after an erase.
template <class K, class V>
class ConcurrentTBBHashMap<ConcurrentMap<K, V>> : public ConcurrentMap<K, V> {
    using Base = ConcurrentMap<K, V>;
    // Nodes come from the standard allocator, not oneTBB's: oneTBB's allocator recycles memory
    // between threads inside its own scalable allocator, out of sight of the thread checker,
    // which then takes a node built in recycled memory for a race with the node that freed it.
    using Table =
        tbb::concurrent_hash_map<K, V, HashCompare<K>, std::allocator<std::pair<K const, V>>>;
    using SharedLock = std::shared_lock<ReaderPreferringMutex>;
    using ExclusiveLock = std::unique_lock<ReaderPreferringMutex>;

  public:
    using typename Base::ElementFunction;
    using typename Base::Factory;
    using typename Base::StdElementFunction;
    using typename Base::value_type;

    ConcurrentTBBHashMap() = default;

    // A snapshot of other, taken under other's exclusive lock.
    ConcurrentTBBHashMap(ConcurrentTBBHashMap const& other) : Base() {
        other.for_each(ElementFunction([this](value_type const& element) { insert(element); }));
    }
    ConcurrentTBBHashMap& operator=(ConcurrentTBBHashMap const&) = delete;

    ~ConcurrentTBBHashMap() override {
        try {
            clear();
        } catch (...) {
        }
    }

    void clear() override {
        // Declared first so that the old elements die after the lock is released: a value's
        // destructor may use this map.
        Table old;
        {
            ExclusiveLock exclusive(lock_);
            table_.swap(old);
        }
    }

    boost::optional<V> erase(K const& key) override {
        SharedLock shared(lock_);
        typename Table::accessor element;
        if (!table_.find(element, key)) return boost::none;
        boost::optional<V> result(element->second);
        // False when another thread removed the element first: then that call reports it.
        if (!table_.erase(element)) result.reset();
        return result;
    }

    boost::optional<V> find(K const& key) const override {
        SharedLock shared(lock_);
        typename Table::const_accessor element;
        if (!table_.find(element, key)) return boost::none;
        return element->second;
    }

    V findOrInsert(K const& key, Factory const& factory) override {
        SharedLock shared(lock_);
        if (boost::optional<V> found = this->find(key)) return *found;
        typename Table::accessor element;
        if (table_.insert(element, key)) {
            // Other callers for this key wait on the element lock until the value is set.
            try {
                element->second = factory();
            } catch (...) {
                // Leave nothing behind: a later lookup must not find an element without value.
                // A caller waiting for this key then inserts it anew.
                table_.erase(element);
                throw;
            }
        }
        if (element.empty()) throw std::logic_error("neither inserted nor found?");
        return element->second;
    }

    void for_each(ElementFunction const& f) const override { forEachElement(f); }
    void for_each(StdElementFunction const& f) const override { forEachElement(f); }

    bool insert(value_type const& element) override {
        SharedLock shared(lock_);
        return table_.insert(element);
    }

    std::size_t size() const override {
        ExclusiveLock exclusive(lock_);
        return table_.size();
    }

  private:
    template <class F>
    void forEachElement(F const& f) const {
        ExclusiveLock exclusive(lock_);
        for (value_type const& element : table_) f(element);
    }

    mutable ReaderPreferringMutex lock_;  // the map's reader-writer lock
    Table table_;                         // guarded by lock_ (and by oneTBB's element locks)
};

}  // namespace foundation::msg_svc::threadutil
