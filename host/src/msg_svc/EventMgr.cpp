/*
 * Publishes events through managers and counts subscriptions by tag. A publication goes to as many
 * as three takers, the manager's log, the journal and an observer, and is counted even if none of
 * them is on. Subscriptions do not decide who gets an event; their counters live in a table that
 * is made on first need and passed to watch tokens. The recording switch and the observer are
 * shared by all managers, while the log, the counts and the table belong to one manager.
 */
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

// Each manager takes the next number, starting at 1. Equality and hash rest on this id alone, so
// two managers with the same kind and endpoint still differ.
std::atomic<EmID> nextID{1};

using PublishObserver = std::function<void(EventMgr const&, BaseEvent const&, std::string const&)>;
// The observer is shared, so that a publication takes it with a count and not a copy of the
// function; 'observing' lets a publication without observer skip the lock.
std::mutex publishObserverMutex;
std::shared_ptr<PublishObserver const> publishObserver;  // guarded by publishObserverMutex
std::atomic<bool> observing{false};                      // atomic, any thread

// Off at load, so that a long-running host keeps no publication; on after reset().
std::atomic<bool> recordingPublications{false};  // atomic, any thread

void setObserver(PublishObserver observer) {
    // Declared before the lock so that it is destroyed after the unlock. After the swap it holds
    // the old observer, whose destructor may then run code that takes this mutex.
    std::shared_ptr<PublishObserver const> replaced;
    std::lock_guard lock(publishObserverMutex);
    if (observer) replaced = std::make_shared<PublishObserver const>(std::move(observer));
    replaced.swap(publishObserver);
    // Set under the lock together with the pointer, so the two agree whenever the mutex is free.
    observing = publishObserver != nullptr;
}

std::shared_ptr<PublishObserver const> currentObserver() {
    // The flag is only a hint. If it reads true just before the observer is removed, the locked
    // read below returns null, which callers must handle.
    if (!observing.load()) return nullptr;
    std::lock_guard lock(publishObserverMutex);
    return publishObserver;
}

tzkhost::testing::ResetRegistration const resetPublications([] {
    setObserver(nullptr);
    recordingPublications = true;
});

}  // namespace

BaseEvent::~BaseEvent() = default;

std::string BaseEvent::describe() const {
    return {};
}

EventMgr::EventMgr(Kind kind, boost::optional<nvutil::contextmgr::BvnID> bvnID,
                   std::string endpoint)
    : id_(nextID.fetch_add(1)), kind_(kind), bvnID_(bvnID), endpoint_(std::move(endpoint)) {}

EventMgr::~EventMgr() = default;

std::size_t EventMgr::hash() const {
    return std::hash<EmID>()(id_);
}

bool EventMgr::operator==(EventMgr const& other) const {
    return id_ == other.id_;
}

// The first caller builds the table and racing callers wait for it. The flag is set after the
// pointer, so whoever sees it true can read the pointer without going through call_once.
SubscriptionTablePtr const& EventMgr::table() {
    std::call_once(tableOnce_, [this] {
        table_ = std::make_shared<threadutil::ConcurrentTBBHashMap<SubscriptionTable>>();
        tableMade_.store(true);
    });
    return table_;
}

// Looks without creating, so that a mere query on a const manager leaves no table behind.
SubscriptionTable const* EventMgr::madeTable() const {
    return tableMade_.load() ? table_.get() : nullptr;
}

std::unique_ptr<WatchToken> EventMgr::watch(WatchTokenFactory factory, std::u16string const& tag,
                                            boost::any const& context) {
    if (factory == nullptr) throw std::invalid_argument("EventMgr::watch: empty token factory");
    std::unique_ptr<WatchToken> token = factory(tag, context, table());
    // Counted after the factory returns, so a factory that throws leaves the count unchanged.
    watchCount_.fetch_add(1);
    return token;
}

void EventMgr::publish(boost::shared_ptr<BaseEvent const> const& event, uint32_t flag) {
    if (!event) throw std::invalid_argument("EventMgr::publish: empty event");
    BaseEvent const& e = *event;
    // The switches and the observer are read once and kept in locals, so the steps below agree
    // with each other. Reading them again could give an observer an entry that was never built.
    bool const logging = recordingPublications.load();
    bool const journaling = tzkhost::testing::Journal::recording();
    std::shared_ptr<PublishObserver const> const observer = currentObserver();
    // With no taker, the publication costs neither text nor lock, just the atomic count.
    if (!logging && !journaling && !observer) {
        publicationCount_.fetch_add(1);
        return;
    }
    std::string entry;
    // The text is built before the log lock is taken, as describe() is virtual and may be slow.
    // Flag 2 on manager 5, for an event describing itself as "x=1", gives "publish", the type name
    // and then "flag=2 em=5 x=1"; an empty description adds nothing.
    if (journaling || observer) {
        entry = "publish " + fl::diag::demangle_typeid_name(typeid(e).name(), true) +
                " flag=" + std::to_string(flag) + " em=" + std::to_string(id_);
        std::string const payload = event->describe();
        if (!payload.empty()) entry += " " + payload;
    }
    {
        std::lock_guard lock(logMutex_);
        // The log shares ownership, so a recorded event lives at least as long as its entry.
        if (logging) log_.push_back(Publication{event, flag});
        publicationCount_.fetch_add(1);
        // Entered under the log lock so that the journal order matches the log order.
        if (journaling) tzkhost::testing::Journal::append(entry);
    }
    // Called with no lock held, so the observer may publish or read the log itself. With several
    // publishing threads, the order of these calls can differ from the log order.
    if (observer) (*observer)(*this, e, entry);
}

void EventMgr::subscribe(std::u16string const& tag) {
    SubscriptionCountByTag::instanceFactory(table(), tag)->addSubscription();
}

bool EventMgr::unsubscribe(std::u16string const& tag) {
    // Without a table nobody subscribed.
    if (madeTable() == nullptr) return false;
    // Also false when the tag's count is already 0; the count then stays at 0.
    return SubscriptionCountByTag::instanceFactory(table(), tag)->removeSubscription();
}

uint64_t EventMgr::getSubscriptionCount(std::u16string const& tag) const {
    SubscriptionTable const* const made = madeTable();
    if (made == nullptr) return 0;
    // Uses find instead of instanceFactory, so asking about an unknown tag creates no counter and
    // gives 0.
    boost::optional<std::shared_ptr<SubscriptionCounter>> counter = made->find(tag);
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
    foundation::msg_svc::eventmgr::setObserver(std::move(observer));
}

void setPublicationRecording(bool on) {
    foundation::msg_svc::eventmgr::recordingPublications = on;
}

bool publicationRecording() {
    return foundation::msg_svc::eventmgr::recordingPublications.load();
}

}  // namespace tzkhost::testing
