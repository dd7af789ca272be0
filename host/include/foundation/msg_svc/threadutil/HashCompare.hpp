#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <boost/container_hash/hash.hpp>

namespace foundation::msg_svc::threadutil {

// The hash-compare policy of a key type for the concurrent hash map: std::hash and operator==
// unless a key type brings its own specialisation (as the event manager's pointer does).
template <class K>
struct HashCompare {
    std::size_t hash(K const& key) const { return std::hash<K>()(key); }
    bool equal(K const& a, K const& b) const { return a == b; }
};

template <>
struct HashCompare<std::string> {
    std::size_t hash(std::string const& key) const { return boost::hash<std::string>()(key); }
    bool equal(std::string const& a, std::string const& b) const { return a == b; }
};

}  // namespace foundation::msg_svc::threadutil
