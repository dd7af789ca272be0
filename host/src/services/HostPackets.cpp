/*
 * Queues packets for the host and runs them on request, in the order they came and on the thread
 * that asks. The queue owns a packet until it is popped for its run. Apart from the queue, a
 * callback for one user event is kept in an atomic pointer and called on demand.
 */
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "services/WorkspaceEvents.hpp"
#include "services/system_events/Packet.hpp"
#include "tzkhost/testing/HostPackets.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace {

struct Packets {
    std::mutex mutex;
    std::deque<std::unique_ptr<services::system_events::detail::Packet>>
        queued;  // guarded by mutex
};
// Never destroyed: it owns packets whose code lives in the library that made them.
Packets& packets() {
    static Packets* p = new Packets;
    return *p;
}

// Null until svSetWS_EventFcns sets it; the reset leaves it in place.
std::atomic<services::WS_EventFcn> oneUserEvent{nullptr};

tzkhost::testing::ResetRegistration const resetPackets([] {
    std::lock_guard lock(packets().mutex);
    // Drops the packets without running them. Their destructors run under the lock, so they must
    // not queue packets themselves.
    packets().queued.clear();
});

}  // namespace

namespace services {

namespace system_events::detail {
Packet::~Packet() = default;

void enqueuePacket(std::unique_ptr<Packet> packet) {
    if (!packet) return;
    // The entry reads the packet's name, so it has to come before the move into the queue.
    tzkhost::testing::Journal::append([&] {
        return "host packet queued name=" +
               std::string(packet->name().begin(), packet->name().end());
    });
    std::lock_guard lock(packets().mutex);
    packets().queued.push_back(std::move(packet));
}
}  // namespace system_events::detail

void svSetWS_EventFcns(WS_EventFcn, WS_EventFcn, WS_EventFcn, WS_EventFcn,
                       WS_EventFcn processOneUserEvent) {
    oneUserEvent = processOneUserEvent;
    tzkhost::testing::Journal::append("services svSetWS_EventFcns");
}

namespace detail {
bool processOneUserEvent() {
    // Loaded once, so the test and the call use the same pointer even if another thread replaces
    // it in between.
    WS_EventFcn const f = oneUserEvent.load();
    if (f == nullptr) return false;
    f();
    // True means that the callback was called; what it did is not known here.
    return true;
}
}  // namespace detail

}  // namespace services

namespace tzkhost::testing {

size_t queuedHostPacketCount() {
    std::lock_guard lock(packets().mutex);
    return packets().queued.size();
}

size_t runQueuedHostPackets() {
    size_t ran = 0;
    for (;;) {
        std::unique_ptr<services::system_events::detail::Packet> next;
        {
            // The lock covers just the pop, so a running packet may queue more, and those run in
            // this same call. With two queued and the first adding one, the result is 3.
            std::lock_guard lock(packets().mutex);
            if (packets().queued.empty()) return ran;
            next = std::move(packets().queued.front());
            packets().queued.pop_front();
        }
        // The packet is already off the queue and is destroyed at the end of this pass. If it
        // throws, it is gone and the rest stay queued.
        next->run();
        ++ran;
    }
}

}  // namespace tzkhost::testing
