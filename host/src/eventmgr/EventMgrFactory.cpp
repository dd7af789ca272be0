/*
 * Creates event managers of the local and the remote kind. A test can set an observer, which is
 * shown each new local manager before its creator receives it; remote ones are not shown to it.
 */
#include "nvutil/eventmgr/EventMgrFactory.hpp"

#include <mutex>

#include <boost/make_shared.hpp>

#include "tzkhost/testing/Events.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace nvutil::eventmgr {
namespace {

using foundation::msg_svc::eventmgr::EventMgr;

class LocalEventMgr final : public EventMgr {
  public:
    explicit LocalEventMgr(boost::optional<nvutil::contextmgr::BvnID> bvnID)
        : EventMgr(Kind::Local, bvnID, {}) {}
};

class RemoteEventMgr final : public EventMgr {
  public:
    explicit RemoteEventMgr(std::string endpoint)
        : EventMgr(Kind::Remote, boost::none, std::move(endpoint)) {}
};

// Guards localObserver, which is replaced by tests and by the reset while managers may be created
// on other threads.
std::mutex observerMutex;
std::function<void(EventMgr&)> localObserver;

tzkhost::testing::ResetRegistration const resetObserver([] {
    std::lock_guard lock(observerMutex);
    localObserver = nullptr;
});

}  // namespace

boost::shared_ptr<EventMgr> createLocalEventMgr(boost::optional<nvutil::contextmgr::BvnID> bvnID) {
    auto em = boost::make_shared<LocalEventMgr>(bvnID);
    std::function<void(EventMgr&)> observer;
    {
        std::lock_guard lock(observerMutex);
        // Copied so that it runs without the lock: an observer may then create another manager or
        // replace itself without a deadlock, and it survives being replaced during its own call.
        observer = localObserver;
    }
    if (observer) observer(*em);
    return em;
}

boost::shared_ptr<EventMgr> createRemoteEventMgr(std::string endpoint) {
    return boost::make_shared<RemoteEventMgr>(std::move(endpoint));
}

}  // namespace nvutil::eventmgr

namespace tzkhost::testing {
void setLocalEventMgrObserver(std::function<void(EventMgr&)> observer) {
    std::lock_guard lock(nvutil::eventmgr::observerMutex);
    nvutil::eventmgr::localObserver = std::move(observer);
}
}  // namespace tzkhost::testing
