#pragma once

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <string>
#include <typeinfo>

namespace fl::diag {

// The readable form of a run-time type name (std::type_info::name()). With full false the name
// is returned as the compiler mangled it; a name that does not demangle is returned unchanged.
inline std::string demangle_typeid_name(char const* name, bool full) {
    if (name == nullptr) return {};
    if (!full) return name;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// The readable name of type T.
template <class T>
std::string demangle() {
    return demangle_typeid_name(typeid(T).name(), true);
}

}  // namespace fl::diag
