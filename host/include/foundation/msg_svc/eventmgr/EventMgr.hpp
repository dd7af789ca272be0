#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/eventmgr/BaseEvent.hpp"
#include "foundation/msg_svc/eventmgr/WatchToken.hpp"
#include "foundation/msg_svc/threadutil/HashCompare.hpp"
#include "nvutil/contextmgr/WylID.hpp"

namespace foundation::msg_svc::eventmgr {

// Numeric identifier of an event manager, unique in the process (the first one made is 1).
using EmID = uint64_t;

// Makes a watch token. Called by EventMgr::watch with the two further arguments given to watch
// and the event manager's subscription table.
using WatchTokenFactory = std::unique_ptr<WatchToken> (*)(std::u16string const& tag,
                                                          boost::any const& context,
                                                          SubscriptionTablePtr const& table);

// One publication as the event manager recorded it.
struct Publication {
    boost::shared_ptr<BaseEvent const> event;
    uint32_t flag = 0;
};

// The event manager of a requester or of a queue manager. Thread-safe. Subscriptions are
// counted per type tag, in a table made by the first watch or subscription (a manager that
// nobody watches, such as a remote one made for a single delivery, makes none). Publications are
// always counted; while the test controls record them they are also logged (tests read the log)
// and, while the journal records, entered there as
// "publish <event type> flag=<flag> em=<id>[ <payload>]". With neither on and no publish
// observer, a publication builds and allocates nothing.
// Two event managers are equal only when they are the same object (same identifier).
//
// Threads: every operation from any thread. The subscription table is made once under
// tableOnce_ and fixed from then on; the log is guarded by logMutex_.
class TZKHOST_API EventMgr {
  public:
    enum class Kind { Local, Remote };

    EventMgr(EventMgr const&) = delete;
    EventMgr& operator=(EventMgr const&) = delete;
    virtual ~EventMgr();

    EmID getID() const { return id_; }
    Kind getKind() const { return kind_; }
    // The virtual machine a local event manager serves, when it was given one.
    boost::optional<nvutil::contextmgr::BvnID> const& getBvnID() const { return bvnID_; }
    // The requester a remote event manager stands for; empty for a local one.
    std::string const& getEndpoint() const { return endpoint_; }

    virtual std::size_t hash() const;
    virtual bool operator==(EventMgr const& other) const;
    bool operator!=(EventMgr const& other) const { return !(*this == other); }

    // A new token made by factory(tag, context, subscription table). Throws
    // std::invalid_argument for an empty factory.
    virtual std::unique_ptr<WatchToken> watch(WatchTokenFactory factory, std::u16string const& tag,
                                              boost::any const& context);
    // Publishes event with the publish flag (0 deliver in order with the caller, 1 deliver
    // queued; the stand-in records both alike). Throws std::invalid_argument for an empty event.
    virtual void publish(boost::shared_ptr<BaseEvent const> const& event, uint32_t flag);

    // Counts one subscription under tag.
    void subscribe(std::u16string const& tag);
    // Withdraws one subscription under tag; false when there was none.
    bool unsubscribe(std::u16string const& tag);
    uint64_t getSubscriptionCount(std::u16string const& tag) const;

    uint64_t getPublicationCount() const { return publicationCount_.load(); }
    // The publications logged while publication recording was on (see the test controls).
    std::vector<Publication> getPublications() const;
    // The number of watch tokens made so far.
    uint64_t getWatchCount() const { return watchCount_.load(); }

  protected:
    EventMgr(Kind kind, boost::optional<nvutil::contextmgr::BvnID> bvnID, std::string endpoint);

  private:
    // The subscription table, made on the first call.
    SubscriptionTablePtr const& table();
    // The subscription table, null while none was made.
    SubscriptionTable const* madeTable() const;

    EmID const id_;                                           // fixed at construction
    Kind const kind_;                                         // fixed at construction
    boost::optional<nvutil::contextmgr::BvnID> const bvnID_;  // fixed at construction
    std::string const endpoint_;                              // fixed at construction
    std::once_flag tableOnce_;
    SubscriptionTablePtr table_;          // set once under tableOnce_, then fixed
    std::atomic<bool> tableMade_{false};  // atomic, any thread: set once table_ is
    std::atomic<uint64_t> publicationCount_{0};
    std::atomic<uint64_t> watchCount_{0};
    mutable std::mutex logMutex_;
    std::vector<Publication> log_;  // guarded by logMutex_
};

}  // namespace foundation::msg_svc::eventmgr

namespace foundation::msg_svc::threadutil {

// Event managers as map keys: the manager's own hash (0 for an empty pointer); equal when both
// are empty or the managers are equal.
template <>
struct HashCompare<boost::shared_ptr<eventmgr::EventMgr>> {
    std::size_t hash(boost::shared_ptr<eventmgr::EventMgr> const& key) const {
        return key ? key->hash() : 0;
    }
    bool equal(boost::shared_ptr<eventmgr::EventMgr> const& a,
               boost::shared_ptr<eventmgr::EventMgr> const& b) const {
        if (!a || !b) return !a && !b;
        return *a == *b;
    }
};

}  // namespace foundation::msg_svc::threadutil
