#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace nvutil::contextmgr {

// Identifier of a runtime context (32 bits).
struct WylID {
    uint32_t value = 0;

    constexpr WylID() = default;
    constexpr explicit WylID(uint32_t v) : value(v) {}
    friend constexpr bool operator==(WylID a, WylID b) { return a.value == b.value; }
    friend constexpr bool operator!=(WylID a, WylID b) { return a.value != b.value; }
};

// Identifier of a virtual machine of the host.
struct BvnID {
    uint64_t value = 0;

    constexpr BvnID() = default;
    constexpr explicit BvnID(uint64_t v) : value(v) {}
    friend constexpr bool operator==(BvnID a, BvnID b) { return a.value == b.value; }
    friend constexpr bool operator!=(BvnID a, BvnID b) { return a.value != b.value; }
};

// The default runtime context of the process.
inline constexpr WylID BlessedWylID{0};
// No runtime context (all bits set).
inline constexpr WylID UndefinedWylID{0xFFFFFFFFu};
// No virtual machine (all bits set).
inline constexpr BvnID UndefinedBvnID{0xFFFFFFFFFFFFFFFFull};

}  // namespace nvutil::contextmgr

template <>
struct std::hash<nvutil::contextmgr::WylID> {
    size_t operator()(nvutil::contextmgr::WylID id) const noexcept { return id.value; }
};
