/*
 * Holds the one active event manager of the process behind a mutex. Tests install it, readers get
 * a shared pointer that keeps it alive even if it is replaced meanwhile, and a reset empties it.
 */
#include "nvutil/eventmgr/ActiveEventMgr.hpp"

#include <mutex>

#include "tzkhost/testing/ActiveEventMgr.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace nvutil::eventmgr {

namespace {

using foundation::msg_svc::eventmgr::EventMgr;

struct Active {
    std::mutex mutex;
    boost::shared_ptr<EventMgr> em;
};

Active& active() {
    static Active* a = new Active;
    return *a;
}

tzkhost::testing::ResetRegistration const resetActive([] {
    std::lock_guard lock(active().mutex);
    active().em.reset();
});

}  // namespace

boost::optional<boost::shared_ptr<EventMgr>> getActiveEventMgr() {
    std::lock_guard lock(active().mutex);
    // An empty pointer is turned into none, so a caller that gets a value can rely on the pointer
    // in it.
    if (!active().em) return boost::none;
    return active().em;
}

}  // namespace nvutil::eventmgr

namespace tzkhost::testing {

void setActiveEventMgr(boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> em) {
    std::lock_guard lock(nvutil::eventmgr::active().mutex);
    nvutil::eventmgr::active().em = std::move(em);
}

}  // namespace tzkhost::testing
