/*
 * Collects trace events in memory while a process-wide switch is on; it starts off. A logger
 * stamps each event with its name and two ids and passes it to the store, which notes it in the
 * journal and then appends it under a mutex. Readers get a copy of the list.
 */
#include "nvutil/tracelogger/TraceLogger.hpp"

#include <atomic>
#include <mutex>

#include "log/TraceStore.hpp"
#include "nvutil/tracelogger/IIPTraceLogger.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace nvutil::tracelogger {
namespace {

std::atomic<bool> traceEnabled{false};

struct Store {
    std::mutex mutex;
    std::vector<TraceEvent> events;
};

Store& store() {
    // Allocated on first use and never deleted, so events can still be stored while other statics
    // are being destroyed.
    static Store* s = new Store;
    return *s;
}

}  // namespace

void setTraceEnabled(bool enabled) {
    // Relaxed order is enough because the flag publishes no other data; another thread may just
    // see the change a little later.
    traceEnabled.store(enabled, std::memory_order_relaxed);
}

bool isTraceEnabled() {
    return traceEnabled.load(std::memory_order_relaxed);
}

TraceLogger::TraceLogger(std::string name, contextmgr::WylID wylId, uint64_t emId)
    : name_(std::move(name)), wylId_(wylId), emId_(emId) {}

bool TraceLogger::getEnabled() const {
    return isTraceEnabled();
}

void TraceLogger::writeLog(std::string const& event,
                           foundation::json::Object const& members) const {
    if (!getEnabled()) return;
    detail::storeTraceEvent(TraceEvent{name_, wylId_, emId_, event, members});
}

IIPTraceLogger::IIPTraceLogger(contextmgr::WylID wylId, uint64_t emId)
    : TraceLogger("IIP", wylId, emId) {}

void IIPTraceLogger::logStatus(cmddistributor::IDType const& id, IIP::Status status) const {
    // writeLog makes the same test; doing it here first spares building the members while tracing
    // is off. An id of 3 and 7 is written as "3:7".
    if (!getEnabled()) return;
    writeLog("iip", {{"id", std::to_string(id.first) + ":" + std::to_string(id.second)},
                     {"status", static_cast<unsigned>(status)}});
}

namespace detail {

void storeTraceEvent(TraceEvent event) {
    // The journal entry lets tests order trace events against replies and published events.
    tzkhost::testing::Journal::append([&] {
        return "trace " + event.logger + " " + event.event + " " +
               foundation::json::toJson(event.members);
    });
    std::lock_guard lock(store().mutex);
    // The move empties the event, so it has to come after the journal text, which reads the event
    // by reference.
    store().events.push_back(std::move(event));
}

std::vector<TraceEvent> storedTraceEvents() {
    std::lock_guard lock(store().mutex);
    return store().events;
}

void clearTraceEvents() {
    std::lock_guard lock(store().mutex);
    store().events.clear();
}

}  // namespace detail
}  // namespace nvutil::tracelogger
