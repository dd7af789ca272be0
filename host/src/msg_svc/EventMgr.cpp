#include "foundation/msg_svc/eventmgr/EventMgr.hpp"

#include <functional>
#include <mutex>
#include <stdexcept>

#include "foundation/diag/Demangle.hpp"
#include "foundation/msg_svc/threadutil/ConcurrentTBBHashMap.hpp"
#include "tzkhost/testing/Events.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace foundation::msg_svc::eventmgr {
namespace {

std::atomic<EmID> nextID{1};

using PublishObserver = std::function<void(EventMgr const&, BaseEvent const&, std::string const&)>;
std::mutex publishObserverMutex;
PublishObserver publishObserver;

tzkhost::testing::ResetRegistration const resetPublishObserver([] {
    std::lock_guard lock(publishObserverMutex);
    publishObserver = nullptr;
});

}  // namespace

BaseEvent::~BaseEvent() = default;

std::string BaseEvent::describe() const {
    return {};
}

EventMgr::EventMgr(Kind kind, boost::optional<nvutil::contextmgr::BvnID> bvnID,
                   std::string endpoint)
    : id_(nextID.fetch_add(1)),
      kind_(kind),
      bvnID_(bvnID),
      endpoint_(std::move(endpoint)),
      table_(std::make_shared<threadutil::ConcurrentTBBHashMap<SubscriptionTable>>()) {}

EventMgr::~EventMgr() = default;

std::size_t EventMgr::hash() const {
    return std::hash<EmID>()(id_);
}

bool EventMgr::operator==(EventMgr const& other) const {
    return id_ == other.id_;
}

std::unique_ptr<WatchToken> EventMgr::watch(WatchTokenFactory factory, std::u16string const& tag,
                                            boost::any const& context) {
    if (factory == nullptr) throw std::invalid_argument("EventMgr::watch: empty token factory");
    std::unique_ptr<WatchToken> token = factory(tag, context, table_);
    watchCount_.fetch_add(1);
    return token;
}

void EventMgr::publish(boost::shared_ptr<BaseEvent const> const& event, uint32_t flag) {
    if (!event) throw std::invalid_argument("EventMgr::publish: empty event");
    BaseEvent const& e = *event;
    std::string entry = "publish " + fl::diag::demangle_typeid_name(typeid(e).name(), true) +
                        " flag=" + std::to_string(flag) + " em=" + std::to_string(id_);
    std::string payload = event->describe();
    if (!payload.empty()) entry += " " + payload;
    {
        std::lock_guard lock(logMutex_);
        log_.push_back(Publication{event, flag});
        publicationCount_.fetch_add(1);
        // Appended under the log lock so that the journal order matches the log order.
        tzkhost::testing::Journal::append(entry);
    }
    PublishObserver observer;
    {
        std::lock_guard lock(publishObserverMutex);
        observer = publishObserver;
    }
    if (observer) observer(*this, e, entry);
}

void EventMgr::subscribe(std::u16string const& tag) {
    SubscriptionCountByTag::instanceFactory(table_, tag)->addSubscription();
}

bool EventMgr::unsubscribe(std::u16string const& tag) {
    return SubscriptionCountByTag::instanceFactory(table_, tag)->removeSubscription();
}

uint64_t EventMgr::getSubscriptionCount(std::u16string const& tag) const {
    boost::optional<std::shared_ptr<SubscriptionCounter>> counter = table_->find(tag);
    return counter ? (*counter)->load() : 0;
}

std::vector<Publication> EventMgr::getPublications() const {
    std::lock_guard lock(logMutex_);
    return log_;
}

}  // namespace foundation::msg_svc::eventmgr

namespace tzkhost::testing {
void setPublishObserver(
    std::function<void(EventMgr const&, BaseEvent const&, std::string const&)> observer) {
    std::lock_guard lock(foundation::msg_svc::eventmgr::publishObserverMutex);
    foundation::msg_svc::eventmgr::publishObserver = std::move(observer);
}
}  // namespace tzkhost::testing
