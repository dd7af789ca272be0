// What a delivered packet's settings make of it: queued, counted and announced, or discarded and
// answered. Every delivered request ends answered exactly once or queued, never both or neither.
#include <atomic>
#include <barrier>
#include <thread>

#include "EnqueueTestSupport.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "tzkhost/testing/Interpreter.hpp"

namespace enqtest {
namespace {

using nvutil::cmddistributor::IIPDiscardedEvent;
using nvutil::cmddistributor::IIPQueuedEvent;
using nvutil::cmddistributor::detail::NamedIIPQueuedEvent;
using tzkhost::testing::Journal;
using tzkhost::testing::repliesTo;

class DeliverySettingsTest : public QueueFixture {
  protected:
    // The request number is the packet's identifier; the packet is one of the library's own.
    static IIPEnqueueMessage::Fields taskFields(uint64_t id, uint32_t mode, WylID wylid) {
        auto f = packetFields(id, static_cast<WhenToDequeue>(mode), wylid);
        f.iip = nvutil::cmddistributor::PackagedTaskIIP::make([] { return boost::any(); });
        return f;
    }
    static size_t journalReplies(uint64_t request) {
        std::string entry = "reply request=";
        entry += std::to_string(request);
        size_t n = 0;
        for (auto const& e : Journal::entries()) n += e == entry ? 1 : 0;
        return n;
    }
    static bool isDiscardedReplyTo(uint64_t request) {
        auto const replies = repliesTo(request);
        if (replies.size() != 1 || replies[0].reply->isDeferred()) return false;
        auto const reply =
            boost::dynamic_pointer_cast<nvutil::cmddistributor::IIPReply const>(replies[0].reply);
        if (!reply || reply->getResult()) return false;
        auto const event = boost::dynamic_pointer_cast<IIPDiscardedEvent const>(reply->getEvent());
        return event && event->getID() == IDType(request, 0);
    }
};

enum class Published { queued, namedQueued, discarded, nothing };

char const* nameOf(Published p) {
    switch (p) {
        case Published::queued:
            return "queued";
        case Published::namedQueued:
            return "named queued";
        case Published::discarded:
            return "discarded";
        case Published::nothing:
            return "nothing";
    }
    return "?";
}

// What the manager's own event manager saw.
Published publishedOn(EventMgr const& em) {
    auto const publications = em.getPublications();
    if (publications.empty()) return Published::nothing;
    EXPECT_EQ(publications.size(), 1u);
    auto const& event = publications.back().event;
    if (boost::dynamic_pointer_cast<NamedIIPQueuedEvent const>(event))
        return Published::namedQueued;
    if (boost::dynamic_pointer_cast<IIPQueuedEvent const>(event)) return Published::queued;
    if (boost::dynamic_pointer_cast<IIPDiscardedEvent const>(event)) return Published::discarded;
    return Published::nothing;
}

TEST_F(DeliverySettingsTest, SettingsDecideBetweenQueuedAndAnsweredAndNeverBoth) {
    struct Case {
        uint32_t mode;
        std::u16string name;
        std::vector<std::string> groups;
        std::u16string coalescer;
        bool requesterEventMgr;
        bool debugger;
        bool shutDown;
        bool queued;                // else discarded and answered
        Published local;            // on the manager's own event manager
        bool discardedToRequester;  // the requester's event manager hears of the discard
    };
    using P = Published;
    std::vector<Case> const cases = {
        {3, u"", {}, u"", true, false, false, true, P::queued, false},
        {3, u"job", {}, u"", false, false, false, true, P::queued, false},
        {1, u"job", {"g1", "g2"}, u"", true, false, false, true, P::namedQueued, false},
        {0, u"", {"g"}, u"", false, true, false, true, P::namedQueued, false},
        {2, u"", {}, u"co", true, false, false, true, P::queued, false},
        {7, u"job", {"g"}, u"co", false, false, false, true, P::namedQueued, false},
        {6, u"", {}, u"", true, true, false, true, P::queued, false},
        {4, u"", {}, u"", true, false, false, true, P::queued, false},
        // A debug-prompt packet is queued only while the debugger is active.
        {5, u"job", {}, u"", true, true, false, true, P::queued, false},
        {5, u"job", {"g"}, u"", true, false, false, false, P::discarded, false},
        {5, u"", {}, u"", false, false, false, false, P::discarded, false},
        // A shut-down manager discards everything, whatever the settings.
        {3, u"job", {"g"}, u"co", true, false, true, false, P::discarded, false},
        {5, u"", {}, u"", false, true, true, false, P::discarded, false},
        {0, u"", {}, u"", true, false, true, false, P::discarded, false},
        // A mode no dequeue point knows never gets a packet object: the requester's event
        // manager hears of the discard, the manager's own hears nothing.
        {8, u"job", {"g"}, u"", true, false, false, false, P::nothing, true},
        {9, u"", {}, u"", false, true, true, false, P::nothing, false},
    };
    uint64_t request = 100;
    for (auto const& c : cases) {
        ++request;
        SCOPED_TRACE(testing::Message() << "request " << request);
        Journal::clear();
        // A manager of its own, since shutting down cannot be undone.
        WylID const wylid = nextContext();
        auto const tzk = DefaultTzk::create(wylid, BvnID(1));
        tzkhost::testing::Interpreter::setDebuggerActive(wylid, c.debugger);
        if (c.shutDown) tzk->shutdown();
        auto const local = tzk->getLocalEventMgr();
        local->subscribe(IIPStateEventTypes::getQueuedEventType());
        local->subscribe(IIPStateEventTypes::getDiscardedEventType());
        auto f = taskFields(request, c.mode, wylid);
        f.dynamicName = c.name;
        f.groupNames = c.groups;
        f.coalescerName = c.coalescer;
        boost::shared_ptr<EventMgr> requester;
        if (c.requesterEventMgr) {
            requester = nvutil::eventmgr::createRemoteEventMgr("requester");
            requester->subscribe(IIPStateEventTypes::getDiscardedEventType());
            f.eventMgr = requester;
        }

        EXPECT_TRUE(deliver(std::move(f))->isDeferred());

        // Queued exactly when not answered; answered at most once.
        EXPECT_EQ(journalReplies(request), c.queued ? 0u : 1u);
        if (!c.queued) {
            EXPECT_TRUE(isDiscardedReplyTo(request));
        }
        EXPECT_EQ(tzk->getTotalPacketCount(), c.queued ? 1u : 0u);
        if (c.mode < DefaultTzk::modeCount) {
            EXPECT_EQ(tzk->getPacketTypeCount(static_cast<WhenToDequeue>(c.mode)),
                      c.queued ? 1u : 0u);
        }
        if (!c.name.empty()) {
            EXPECT_EQ(DefaultTzkTestAccess::namedCount(*tzk, c.name), c.queued ? 1u : 0u);
        }
        EXPECT_STREQ(nameOf(publishedOn(*local)), nameOf(c.local));
        if (requester) {
            EXPECT_EQ(requester->getPublications().size(), c.discardedToRequester ? 1u : 0u);
        }
        // A queued packet is announced with its own identifier.
        if (c.queued) {
            auto const publications = local->getPublications();
            ASSERT_FALSE(publications.empty());
            auto const queued =
                boost::dynamic_pointer_cast<IIPQueuedEvent const>(publications.back().event);
            ASSERT_TRUE(queued);
            EXPECT_EQ(queued->getID(), IDType(request, 0));
        }
        tzk->shutdown();
    }
}

// Deliveries from several threads racing the manager's shutdown: whatever reached the queue
// before the shutdown is gone with it, and nothing lands in the emptied queue afterwards.
TEST_F(DeliverySettingsTest, DeliveriesRacingShutdownLeaveNothingQueued) {
    constexpr int threads = 4;
    constexpr int perThread = 100;
    std::barrier start(threads + 1);
    std::atomic<int> delivered{0};
    std::u16string const name = u"n";
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t, &start, &delivered, &name] {
            start.arrive_and_wait();
            for (int i = 0; i < perThread; ++i) {
                uint64_t const id = static_cast<uint64_t>(1000 + t * perThread + i);
                auto f = taskFields(id, 1 + static_cast<uint32_t>(i % 4), wylid_);
                if (i % 2 == 0) f.dynamicName = name;
                deliver(std::move(f));
                ++delivered;
            }
        });
    }
    start.arrive_and_wait();
    // Shut down once the deliveries are under way.
    while (delivered.load() < threads * perThread / 4) std::this_thread::yield();
    tzk_->shutdown();
    for (auto& w : workers) w.join();

    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
    EXPECT_EQ(DefaultTzkTestAccess::namedEntries(*tzk_), 0u);
    // No request is answered twice.
    for (int n = 0; n < threads * perThread; ++n) EXPECT_LE(repliesTo(1000 + n).size(), 1u);
}

}  // namespace
}  // namespace enqtest
