#pragma once

#include <cstdint>
#include <memory>
#include <typeinfo>

#include "foundation/HostExport.hpp"

namespace foundation::usm {

namespace scope {
// Storage that lives as long as the current virtual machine.
struct Bvn {};
}  // namespace scope

using Holder = std::unique_ptr<void, void (*)(void*)>;

template <typename Scope>
class Detail;

// Per-context storage in the scope of the current virtual machine. Entries are keyed by an
// identifier and a type; the scope owns them and runs their deleters when it ends.
template <>
class TZKHOST_API Detail<scope::Bvn> {
  public:
    // A new key for entries of a type; every call gives a new one.
    static uint64_t getNextID(std::type_info const& type);
    // Whether a virtual-machine scope is current on this thread.
    static bool isRequiredContextActive();
    // Stores the entry in the current scope and takes ownership. Refuses, leaving 'entry'
    // untouched (so its deleter does not run here), when no scope is current or the scope
    // already holds an entry under this key and type.
    static bool insert(uint64_t key, std::type_info const& type, Holder&& entry);
    // The entry of the current scope, null when there is none or no scope is current.
    static void* find(uint64_t key, std::type_info const& type);
};

}  // namespace foundation::usm
