#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "nvutil/contextmgr/WylID.hpp"

namespace nvutil::cmddistributor {

// 128-bit identifier of a packet and of the request that carries it.
struct IDType {
    uint64_t first = 0;
    uint64_t second = 0;

    constexpr IDType() = default;
    constexpr IDType(uint64_t a, uint64_t b) : first(a), second(b) {}
    friend constexpr bool operator==(IDType const& a, IDType const& b) {
        return a.first == b.first && a.second == b.second;
    }
    friend constexpr bool operator!=(IDType const& a, IDType const& b) { return !(a == b); }
};

// The dequeue point of a packet, and the state a dequeue operation is called for.
namespace WhenToDequeue {
enum WhenToDequeue : uint32_t {
    DEQUEUE_NONE = 0,
    DEQUEUE_AT_PPE = 1,
    DEQUEUE_AT_PAUSE = 2,
    DEQUEUE_AT_PROMPT = 3,
    DEQUEUE_AT_NON_DEBUG_PROMPT = 4,
    DEQUEUE_AT_DEBUG_PROMPT = 5,
    DEQUEUE_AT_IDLE = 6,
    DEQUEUE_AT_BOOTSTRAP = 7,
};
}  // namespace WhenToDequeue

// The client stream of a packet. The queue side reserves two values.
enum TzkStreamID : uint32_t {
    TZK_STREAM_ANY = 0xFFFFFFFFu,   // matches any stream
    TZK_STREAM_NONE = 0xFFFFFFFEu,  // matches no stream
};

using nvutil::contextmgr::BvnID;
using nvutil::contextmgr::WylID;

}  // namespace nvutil::cmddistributor

template <>
struct std::hash<nvutil::cmddistributor::IDType> {
    size_t operator()(nvutil::cmddistributor::IDType const& id) const noexcept {
        return std::hash<uint64_t>()(id.first) * 31u + std::hash<uint64_t>()(id.second);
    }
};
