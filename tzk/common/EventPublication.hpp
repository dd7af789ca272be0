#pragma once

// Watch tokens by event type and the publication helpers: an event that nobody subscribed to is
// never built; only a token is asked.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "Tolvarind/ExecutionEvents.hpp"
#include "foundation/diag/Demangle.hpp"
#include "foundation/msg_svc/eventmgr/BaseEvent.hpp"
#include "foundation/msg_svc/eventmgr/EventMgr.hpp"
#include "foundation/msg_svc/eventmgr/WatchToken.hpp"
#include "nvutil/cmddistributor/DebugLoopEvent.hpp"
#include "nvutil/cmddistributor/IIPStateEvent.hpp"
#include "nvutil/io/PrintableErrorEvent.hpp"
#include "nvutil/io/UncaughtInterruptEvent.hpp"

namespace foundation::msg_svc::eventmgr::detail {

// An ASCII tag widened character by character.
inline std::u16string widenTag(char const* text) {
    std::u16string tag;
    for (; *text != '\0'; ++text)
        tag.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    return tag;
}

// Per watched event type: the type it derives from in the subscription chain (void for the root)
// and its type tag, under which the event manager counts subscriptions to it.
template <class E>
struct WatchedEventType;

template <>
struct WatchedEventType<BaseEvent> {
    using Parent = void;
    static std::u16string typeTag() { return widenTag("foundation::msg_svc::eventmgr::BaseEvent"); }
};

template <>
struct WatchedEventType<nvutil::cmddistributor::IIPStateEvent> {
    using Parent = BaseEvent;
    static std::u16string typeTag() { return widenTag("::cmddistributor::IIPStateEvent"); }
};

// Queued, Started, Suspended, Resumed, Requeued, Reactivated and Discarded.
template <std::u16string (*TypeName)()>
struct WatchedEventType<nvutil::cmddistributor::DefaultIIPStateEvent<TypeName>> {
    using Parent = nvutil::cmddistributor::IIPStateEvent;
    static std::u16string typeTag() { return TypeName(); }
};

template <>
struct WatchedEventType<nvutil::cmddistributor::detail::NamedIIPQueuedEvent> {
    using Parent = nvutil::cmddistributor::IIPQueuedEvent;
    static std::u16string typeTag() {
        return nvutil::cmddistributor::IIPStateEventTypes::getNamedQueuedEventType();
    }
};

template <>
struct WatchedEventType<nvutil::cmddistributor::IIPCompletedEvent> {
    using Parent = nvutil::cmddistributor::IIPStateEvent;
    static std::u16string typeTag() {
        return nvutil::cmddistributor::IIPStateEventTypes::getCompletedEventType();
    }
};

template <>
struct WatchedEventType<nvutil::cmddistributor::detail::LastIIPEvent> {
    using Parent = nvutil::cmddistributor::IIPStateEvent;
    static std::u16string typeTag() {
        return nvutil::cmddistributor::IIPStateEventTypes::getLastEventType();
    }
};

template <>
struct WatchedEventType<nvutil::io::UncaughtInterruptEvent> {
    using Parent = BaseEvent;
    static std::u16string typeTag() { return widenTag("nvutil::io::UncaughtInterruptEvent"); }
};

template <>
struct WatchedEventType<nvutil::io::PrintableErrorEvent> {
    using Parent = BaseEvent;
    static std::u16string typeTag() { return widenTag("nvutil::io::PrintableErrorEvent"); }
};

template <>
struct WatchedEventType<nvutil::cmddistributor::DebugLoopEvent> {
    using Parent = BaseEvent;
    static std::u16string typeTag() { return widenTag("cmddistributor::DebugLoopEvent"); }
};

template <>
struct WatchedEventType<Tolvarind::ExecutionEvents::ExitDebuggerEvent> {
    using Parent = nvutil::cmddistributor::DebugLoopEvent;
    static std::u16string typeTag() {
        return widenTag("::Tolvarind::ExecutionEvents::ExitDebuggerEvent");
    }
};

// The type tag of watched event type E.
template <class E>
std::u16string eventTypeTag() {
    return WatchedEventType<E>::typeTag();
}

template <class E>
class SubscriptionCountByType;

template <class Root>
struct SubscriptionCountByTypeBase {
    // Ends the walk up the chain: the plain SubscriptionCount part.
    class TerminateTypeTraversal : public SubscriptionCount {
      public:
        explicit TerminateTypeTraversal(SubscriptionTablePtr const& table)
            : SubscriptionCount(table) {}
        // The walk's end counts nothing, asked inline.
        bool hasSubscriptions() const override { return false; }
    };
};

template <class Parent>
struct ParentSubscriptionCount {
    using type = SubscriptionCountByType<Parent>;
};

template <>
struct ParentSubscriptionCount<void> {
    using type = SubscriptionCountByTypeBase<BaseEvent>::TerminateTypeTraversal;
};

// The watch token of event type E: one tag counter per level of E's chain, root first, each level
// in its own base class. E counts as subscribed when any level of its chain has a subscription.
template <class E>
class SubscriptionCountByType
    : public ParentSubscriptionCount<typename WatchedEventType<E>::Parent>::type {
    using Base = typename ParentSubscriptionCount<typename WatchedEventType<E>::Parent>::type;

  public:
    explicit SubscriptionCountByType(SubscriptionTablePtr const& table)
        : Base(table),
          level_(SubscriptionCountByTag::instanceFactory(table, WatchedEventType<E>::typeTag())),
          counter_(level_ ? &level_->getCounter() : nullptr) {}
    // E's own level is released before the levels of the types it derives from.
    ~SubscriptionCountByType() override = default;

    // Reads each level's counter at once, without a call per level.
    bool hasSubscriptions() const override {
        return Base::hasSubscriptions() || (counter_ && counter_->load() != 0);
    }

    uint64_t getSubscriptionCount() const override {
        return Base::getSubscriptionCount() + (level_ ? level_->getSubscriptionCount() : 0);
    }

    // Subscribing through the token counts under E's own tag.
    void addSubscription() override {
        if (level_) level_->addSubscription();
    }

    bool removeSubscription() override { return level_ ? level_->removeSubscription() : false; }

    // The token factory for EventMgr::watch; only the subscription table is used.
    static std::unique_ptr<WatchToken> instanceFactory(std::u16string const&, boost::any const&,
                                                       SubscriptionTablePtr const& table) {
        return std::make_unique<SubscriptionCountByType>(table);
    }

  private:
    std::shared_ptr<SubscriptionCountByTag> level_;
    SubscriptionCounter const* counter_;  // level_'s counter, which level_ keeps; fixed
};

}  // namespace foundation::msg_svc::eventmgr::detail

namespace foundation::msg_svc::eventmgr {

// A new watch token of event type E from em.
template <class E>
std::unique_ptr<WatchToken> makeWatchToken(EventMgr& em) {
    return em.watch(&detail::SubscriptionCountByType<E>::instanceFactory, std::u16string(),
                    boost::any());
}

// Publishes event on em with the publish flag.
template <class E>
void publishTyped(EventMgr& em, boost::shared_ptr<E const> const& event, uint32_t flag) {
    boost::shared_ptr<BaseEvent const> base(event);
    em.publish(base, flag);
}

// Builds an E from args and publishes it, whether or not anybody subscribed.
template <class E, class... Args>
void publishEvent(EventMgr& em, uint32_t flag, Args&&... args) {
    boost::shared_ptr<E const> event = boost::make_shared<E>(std::forward<Args>(args)...);
    publishTyped<E>(em, event, flag);
}

// Builds and publishes an E on em only when the token of E made from em says that somebody
// subscribed to it (or to a type in its chain). Otherwise nothing is built or allocated, and
// arguments passed as rvalues are left untouched.
template <class E, class... Args>
void publishIfWatched(WatchToken const& token, EventMgr& em, uint32_t flag, Args&&... args) {
    if (!token.hasSubscriptions()) return;
    publishEvent<E>(em, flag, std::forward<Args>(args)...);
}

// As publishIfWatched, asking a token made for this publication: for the rare publications
// whose event manager keeps no token of E.
template <class E, class... Args>
void publishIfSubscribed(EventMgr& em, uint32_t flag, Args&&... args) {
    std::unique_ptr<WatchToken> token = makeWatchToken<E>(em);
    if (!token) throw std::logic_error("event manager made no watch token");
    publishIfWatched<E>(*token, em, flag, std::forward<Args>(args)...);
}

// The token of event type E on one event manager, made once and asked at every publication.
// Threads: fixed at construction; asked from any thread without a lock (the token reads the
// event manager's atomic counters).
template <class E>
class EventWatch {
  public:
    explicit EventWatch(EventMgr& em) : token_(makeWatchToken<E>(em)) {
        if (!token_) throw std::logic_error("event manager made no watch token");
    }

    WatchToken const& token() const { return *token_; }

  private:
    std::unique_ptr<WatchToken> const token_;  // fixed at construction
};

}  // namespace foundation::msg_svc::eventmgr

namespace tzk {

using foundation::msg_svc::eventmgr::EventWatch;
using foundation::msg_svc::eventmgr::makeWatchToken;
using foundation::msg_svc::eventmgr::publishEvent;
using foundation::msg_svc::eventmgr::publishIfSubscribed;
using foundation::msg_svc::eventmgr::publishIfWatched;
using foundation::msg_svc::eventmgr::publishTyped;

}  // namespace tzk
