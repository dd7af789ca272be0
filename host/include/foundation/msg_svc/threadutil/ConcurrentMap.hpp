#pragma once

#include <cstddef>
#include <functional>
#include <utility>

#include <boost/function.hpp>
#include <boost/optional.hpp>

namespace foundation::msg_svc::threadutil {

// A map shared by every thread. Per-element operations (erase, find, findOrInsert, insert) run
// concurrently with each other; whole-map operations (clear, for_each, size) run alone.
// Values are handed out by copy; V is meant to be a shared pointer.
template <class K, class V>
class ConcurrentMap {
  public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<K const, V>;
    using Factory = boost::function<V()>;
    using ElementFunction = boost::function<void(value_type const&)>;
    using StdElementFunction = std::function<void(value_type const&)>;

    virtual ~ConcurrentMap() = default;

    // Removes every element; the values are destroyed after the map's lock is released.
    virtual void clear() = 0;
    // Removes the element of key; a non-empty result means this call removed it.
    virtual boost::optional<V> erase(K const& key) = 0;
    // A copy of the value of key, or empty when the key is absent.
    virtual boost::optional<V> find(K const& key) const = 0;
    // The value of key, made by factory (once, while other callers for the same key wait) when
    // the key is absent. factory may call find and insert on other keys, never a whole-map
    // operation of this map.
    virtual V findOrInsert(K const& key, Factory const& factory) = 0;
    // Calls f for every element while the map is locked exclusively; f must not call back into
    // this map. Both overloads behave alike; pass an ElementFunction or a StdElementFunction.
    virtual void for_each(ElementFunction const& f) const = 0;
    virtual void for_each(StdElementFunction const& f) const = 0;
    // Inserts a copy of element when its key is absent; false leaves the stored value untouched.
    virtual bool insert(value_type const& element) = 0;
    virtual std::size_t size() const = 0;
};

}  // namespace foundation::msg_svc::threadutil
