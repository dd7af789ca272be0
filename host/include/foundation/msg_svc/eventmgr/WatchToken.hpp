#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/any.hpp>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/threadutil/ConcurrentMap.hpp"

namespace foundation::msg_svc::eventmgr {

// An event manager's subscription counters, one per type tag, shared with every token made from
// it: a token made before a subscription sees it.
using SubscriptionCounter = std::atomic<uint64_t>;
using SubscriptionTable =
    threadutil::ConcurrentMap<std::u16string, std::shared_ptr<SubscriptionCounter>>;
using SubscriptionTablePtr = std::shared_ptr<SubscriptionTable>;

// Answers whether anybody subscribed to what the token watches. Tokens read the event manager's
// counters at the moment of asking.
class TZKHOST_API WatchToken {
  public:
    WatchToken() = default;
    WatchToken(WatchToken const&) = delete;
    WatchToken& operator=(WatchToken const&) = delete;
    virtual ~WatchToken();

    virtual bool hasSubscriptions() const = 0;
    virtual uint64_t getSubscriptionCount() const = 0;
    // Counts one subscription under the token's own tag (nothing for a token without one).
    virtual void addSubscription() = 0;
    // Withdraws one subscription under the token's own tag; false when none was counted.
    virtual bool removeSubscription() = 0;
};

// The base of the tag-counting tokens: holds the subscription table and counts nothing itself.
class TZKHOST_API SubscriptionCount : public WatchToken {
  public:
    // Throws std::invalid_argument for an empty table.
    explicit SubscriptionCount(SubscriptionTablePtr table);
    ~SubscriptionCount() override;

    bool hasSubscriptions() const override;
    uint64_t getSubscriptionCount() const override;
    void addSubscription() override;
    bool removeSubscription() override;

    SubscriptionTablePtr const& getSubscriptionTable() const { return table_; }

  private:
    SubscriptionTablePtr table_;
};

// Counts the subscriptions under one tag.
class TZKHOST_API SubscriptionCountByTag : public SubscriptionCount {
  public:
    // The token of tag over table; the tag's counter is made when the table has none yet.
    static std::shared_ptr<SubscriptionCountByTag> instanceFactory(
        SubscriptionTablePtr const& table, std::u16string const& tag);
    // Token factory for EventMgr::watch: a token of the tag given to watch.
    static std::unique_ptr<WatchToken> watchFactory(std::u16string const& tag,
                                                    boost::any const& context,
                                                    SubscriptionTablePtr const& table);

    SubscriptionCountByTag(SubscriptionTablePtr const& table, std::u16string tag);
    ~SubscriptionCountByTag() override;

    bool hasSubscriptions() const override;
    uint64_t getSubscriptionCount() const override;
    void addSubscription() override;
    bool removeSubscription() override;

    std::u16string const& getTag() const { return tag_; }
    // The tag's counter in the table, which the token keeps while it lives.
    SubscriptionCounter const& getCounter() const { return *counter_; }

  private:
    std::u16string tag_;
    std::shared_ptr<SubscriptionCounter> counter_;
};

}  // namespace foundation::msg_svc::eventmgr
