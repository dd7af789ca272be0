/*
 * Counts subscriptions by tag. The base class answers as if there were none, and the derived one
 * works on an atomic counter that it gets from a shared table. Tokens with the same table and tag
 * use the same counter, so a change made through one shows in the others and outlasts the token
 * that made it.
 */
#include "foundation/msg_svc/eventmgr/WatchToken.hpp"

#include <stdexcept>

namespace foundation::msg_svc::eventmgr {

WatchToken::~WatchToken() = default;

SubscriptionCount::SubscriptionCount(SubscriptionTablePtr table) : table_(std::move(table)) {
    // The parameter has been moved from, so the member is tested. Throwing here also stops the
    // derived constructor before it uses the table.
    if (!table_) throw std::invalid_argument("SubscriptionCount: empty subscription table");
}

SubscriptionCount::~SubscriptionCount() = default;

bool SubscriptionCount::hasSubscriptions() const {
    return false;
}
uint64_t SubscriptionCount::getSubscriptionCount() const {
    return 0;
}
void SubscriptionCount::addSubscription() {}
bool SubscriptionCount::removeSubscription() {
    return false;
}

std::shared_ptr<SubscriptionCountByTag> SubscriptionCountByTag::instanceFactory(
    SubscriptionTablePtr const& table, std::u16string const& tag) {
    // Each call makes a new object, so callers can drop it after one operation; the count lives on
    // in the table.
    return std::make_shared<SubscriptionCountByTag>(table, tag);
}

std::unique_ptr<WatchToken> SubscriptionCountByTag::watchFactory(
    std::u16string const& tag, boost::any const&, SubscriptionTablePtr const& table) {
    return std::make_unique<SubscriptionCountByTag>(table, tag);
}

SubscriptionCountByTag::SubscriptionCountByTag(SubscriptionTablePtr const& table,
                                               std::u16string tag)
    : SubscriptionCount(table), tag_(std::move(tag)) {
    // Making a token does not subscribe: a new tag starts at 0 and addSubscription raises it.
    counter_ = getSubscriptionTable()->findOrInsert(
        tag_, [] { return std::make_shared<SubscriptionCounter>(0); });
}

// The count stays as it is, so an added subscription has to be removed by its own call to
// removeSubscription.
SubscriptionCountByTag::~SubscriptionCountByTag() = default;

bool SubscriptionCountByTag::hasSubscriptions() const {
    return counter_->load() != 0;
}

uint64_t SubscriptionCountByTag::getSubscriptionCount() const {
    return counter_->load();
}

void SubscriptionCountByTag::addSubscription() {
    counter_->fetch_add(1);
}

bool SubscriptionCountByTag::removeSubscription() {
    uint64_t count = counter_->load();
    // A plain decrement could wrap below 0. A failed exchange reloads count, so the test runs on
    // the fresh value: if two threads remove from 1, one reaches 0 and returns true, the other
    // then reads 0 and returns false.
    while (count != 0) {
        if (counter_->compare_exchange_weak(count, count - 1)) return true;
    }
    return false;
}

}  // namespace foundation::msg_svc::eventmgr
