#pragma once

#include <cxxabi.h>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

namespace fl::diag {

// The readable form of a run-time type name (std::type_info::name()), without the compiler's ABI
// tags ("[abi:cxx11]"). With full false the name is returned as the compiler mangled it; a name
// that does not demangle is returned unchanged.
inline std::string demangle_typeid_name(char const* name, bool full) {
    if (name == nullptr) return {};
    if (!full) return name;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    if (status != 0 || !text) return name;
    std::string readable(text.get());
    for (std::size_t at = readable.find("[abi:"); at != std::string::npos;
         at = readable.find("[abi:", at)) {
        std::size_t const end = readable.find(']', at);
        if (end == std::string::npos) break;
        readable.erase(at, end - at + 1);
    }
    return readable;
}

// The readable name of type T.
template <class T>
std::string demangle() {
    return demangle_typeid_name(typeid(T).name(), true);
}

}  // namespace fl::diag
