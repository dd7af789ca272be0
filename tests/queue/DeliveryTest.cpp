// Delivery of packets through the command distributor's entry, and the packets that enqueue
// turns away.
#include <barrier>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EnqueueTestSupport.hpp"
#include "foundation/cppmicroservices/Framework.hpp"
#include "nvutil/cmddistributor/Distributor.hpp"
#include "nvutil/cmddistributor/IIPCoalescer.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "tzkhost/testing/Events.hpp"
#include "tzkhost/testing/Interpreter.hpp"
#include "tzkhost/testing/Logging.hpp"
#include "tzkhost/testing/Microservices.hpp"

namespace enqtest {
namespace {

using foundation::msg_svc::exchange::Reply;
using nvutil::cmddistributor::IIPDiscardedEvent;
using tzkhost::testing::repliesTo;

// These tests hand packet fields to the manager either through deliver, where an exception reaches
// the test, or through the distributor's own entry, where it becomes an error reply. They then
// compare what the requester was sent with what the manager kept: queue order, counts and
// published events. Shutdown is not undone within a test, so steps that need a running manager
// come before it.
class DeliveryTest : public QueueFixture {};

// The one reply a request got, which carries the Discarded event of its packet.
void expectDiscardedReply(uint64_t request) {
    // Call this only after the delivery has returned, since it looks at the replies sent so far
    // and does not wait. A failed ASSERT here leaves only this helper; the calling test carries on
    // with its next statement.
    auto const replies = repliesTo(request);
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_FALSE(replies[0].reply->isDeferred());
    auto const reply =
        boost::dynamic_pointer_cast<nvutil::cmddistributor::IIPReply const>(replies[0].reply);
    ASSERT_TRUE(reply);
    // A reply carries either a result or an event. An error from the distributor would show up as
    // a result, so its absence tells the two kinds of answer apart.
    EXPECT_FALSE(reply->getResult());
    auto const event = boost::dynamic_pointer_cast<IIPDiscardedEvent const>(reply->getEvent());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->getID(), IDType(request, 0));
}

TEST_F(DeliveryTest, QueuesThePacketOnItsContextsManagerAndDefersTheAnswer) {
    auto f = packetFields(7, WTD::DEQUEUE_AT_PROMPT, wylid_);
    f.dynamicName = u"job";
    // This manager differs from the one tzk_ owns, so the owner check on the built packet below
    // can tell which of the two was passed on.
    auto const requester = nvutil::eventmgr::createRemoteEventMgr("requester");
    f.eventMgr = requester;

    auto const reply = deliver(std::move(f));

    ASSERT_TRUE(reply);
    // Deferred means that the returned reply is no answer yet. Nothing may have been sent for the
    // request while its packet is still waiting in the queue.
    EXPECT_TRUE(reply->isDeferred());
    EXPECT_TRUE(tzkhost::testing::sentReplies().empty());
    EXPECT_EQ(queue(), std::vector<std::string>{"p7"});
    // The packet object is built for this manager, with the manager's own event manager; the
    // requester's is not the packet's.
    auto const made = factory_->made();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].owner, tzk_);
    EXPECT_EQ(made[0].eventMgr, tzk_->getLocalEventMgr());
    EXPECT_EQ(made[0].mode, WTD::DEQUEUE_AT_PROMPT);
    EXPECT_EQ(made[0].name, u"job");
}

TEST_F(DeliveryTest, MakesARemoteEventManagerOnlyForAMessageWithoutOne) {
    // Event-manager identifiers are handed out in order, so a gap shows one made in between.
    auto const idAfter = [this](boost::shared_ptr<EventMgr> requester) {
        auto f = packetFields(1, WTD::DEQUEUE_AT_PROMPT, wylid_, "no such type");
        f.eventMgr = std::move(requester);
        auto const before = nvutil::eventmgr::createLocalEventMgr()->getID();
        deliver(std::move(f));
        return nvutil::eventmgr::createLocalEventMgr()->getID() - before;
    };
    EXPECT_EQ(idAfter(nullptr), 2u);
    auto const requester = nvutil::eventmgr::createRemoteEventMgr("requester");
    EXPECT_EQ(idAfter(requester), 1u);
}

TEST_F(DeliveryTest, AContextWithoutManagerIsAnErrorAndQueuesNothing) {
    try {
        deliver(packetFields(1, WTD::DEQUEUE_AT_PROMPT, WylID(99)));
        // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
        FAIL() << "no error";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "cannot find TZK for WylID: 99");
    }
    EXPECT_TRUE(factory_->made().empty());
    EXPECT_TRUE(tzkhost::testing::sentReplies().empty());
}

TEST_F(DeliveryTest, AMessageWithoutPacketIsRefusedInsteadOfLeftWaiting) {
    auto f = packetFields(1, WTD::DEQUEUE_AT_PROMPT, wylid_);
    // Only the payload is removed; context and mode stay valid, so the exception can come only
    // from the missing packet.
    f.iip.reset();
    EXPECT_THROW(deliver(std::move(f)), std::invalid_argument);
    EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(tzkhost::testing::sentReplies().empty());
}

// Packets that never get a packet object: an unregistered plugin type, a failing creator, a
// mode outside 0 to 7. Each is answered once with its Discarded event, whether or not the
// requester subscribed to it, and changes no count.
TEST_F(DeliveryTest, APacketWithoutPacketObjectIsAnsweredWithItsDiscardedEvent) {
    tzkhost::testing::captureLogs();
    tzkhost::testing::setLogLevelMask("tzk::DefaultTzk", 256);
    // Without a subscriber no queued event would be published anyway, and the check for an empty
    // publication list in the loop would prove nothing.
    tzk_->getLocalEventMgr()->subscribe(IIPStateEventTypes::getQueuedEventType());

    struct Case {
        char const* what;
        std::string pluginType;
        uint32_t mode;
        bool creatorThrows;
        bool subscribed;
        // The exact text of the one log record expected for the case. A throwing creator is
        // reported in the same words as an unregistered type.
        std::string record;
    };
    std::vector<Case> const cases = {
        {"unregistered", "no such type", 3, false, true,
         "unsupported cmddistributor::IIP type: \"no such type\""},
        {"unregistered, unwatched", "no such type", 3, false, false,
         "unsupported cmddistributor::IIP type: \"no such type\""},
        {"creator throws", fakeType, 3, true, true,
         "unsupported cmddistributor::IIP type: \"fake\""},
        {"creator throws, unwatched", fakeType, 3, true, false,
         "unsupported cmddistributor::IIP type: \"fake\""},
        {"mode 8", fakeType, 8, false, true, "invalid dequeue mode 8, packet discarded"},
        {"mode 4711", fakeType, 4711, false, false, "invalid dequeue mode 4711, packet discarded"},
    };
    // Raised before use, so the cases get 101 to 106. Distinct numbers let repliesTo pick out one
    // case's answer although replies from earlier cases remain.
    uint64_t request = 100;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ++request;
        // Drops the records of the previous case, so that the count of one below belongs to this
        // delivery alone.
        tzkhost::testing::clearCapturedLogs();
        factory_->setThrows(c.creatorThrows);
        // A fresh manager per case starts with no publications and no subscriptions, so an
        // unwatched case does not inherit the subscription of the watched one before it.
        auto const requester = nvutil::eventmgr::createRemoteEventMgr("requester");
        if (c.subscribed) requester->subscribe(IIPStateEventTypes::getDiscardedEventType());
        auto f = packetFields(request, static_cast<WhenToDequeue>(c.mode), wylid_, c.pluginType);
        f.eventMgr = requester;

        // The call still reports a deferred answer, although the real one has already been sent by
        // the time it returns, as the next check shows.
        EXPECT_TRUE(deliver(std::move(f))->isDeferred());

        expectDiscardedReply(request);
        // The Discarded event goes to the requester's manager and only if subscribed there, while
        // the reply is sent in both cases. The manager's own event manager must stay silent, which
        // is checked further down.
        auto const published = requester->getPublications();
        ASSERT_EQ(published.size(), c.subscribed ? 1u : 0u);
        if (c.subscribed) {
            auto const event =
                boost::dynamic_pointer_cast<IIPDiscardedEvent const>(published[0].event);
            ASSERT_TRUE(event);
            EXPECT_EQ(event->getID(), IDType(request, 0));
            EXPECT_EQ(published[0].flag, 0u);
        }
        EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
        EXPECT_TRUE(tzk_->getLocalEventMgr()->getPublications().empty());
        auto const records = tzkhost::testing::capturedLogs("tzk::DefaultTzk");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, 256u);
        EXPECT_EQ(records[0].text, c.record);
    }
    // A mode outside 0 to 7 never reached the factory.
    EXPECT_TRUE(factory_->made().empty());

    // A requester without an event manager of its own is answered all the same.
    ++request;
    auto f = packetFields(request, static_cast<WhenToDequeue>(8), wylid_, fakeType);
    // Guards the premise of this step: if packetFields ever began to supply an event manager, the
    // delivery below would no longer test a requester without one.
    ASSERT_FALSE(f.eventMgr);
    EXPECT_TRUE(deliver(std::move(f))->isDeferred());
    expectDiscardedReply(request);
}

TEST_F(DeliveryTest, ADebugPromptPacketIsQueuedOnlyWhileTheDebuggerIsActive) {
    tzkhost::testing::Interpreter::setDebuggerActive(wylid_, false);
    deliverPacket(1, WTD::DEQUEUE_AT_DEBUG_PROMPT);
    EXPECT_TRUE(queue().empty());
    // Here a packet object was built and is itself told of the discard, unlike the packets refused
    // before one exists.
    EXPECT_EQ(journalCount("packet p1 sendDiscarded"), 1u);

    // Activating the debugger does not bring back the first packet: it was discarded on delivery,
    // not held, so only p2 may appear in the queue.
    tzkhost::testing::Interpreter::setDebuggerActive(wylid_, true);
    deliverPacket(2, WTD::DEQUEUE_AT_DEBUG_PROMPT);
    EXPECT_EQ(queue(), std::vector<std::string>{"p2"});
    EXPECT_EQ(count(WTD::DEQUEUE_AT_DEBUG_PROMPT), 1u);
    EXPECT_EQ(journalCount("packet p2 sendDiscarded"), 0u);
}

TEST_F(DeliveryTest, AShutDownManagerDiscardsWhatIsDelivered) {
    tzk_->shutdown();
    deliverPacket(1, WTD::DEQUEUE_AT_PROMPT);
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
    EXPECT_EQ(journalCount("packet p1 sendDiscarded"), 1u);
}

// With the library's own packet objects, every delivered request that does not run is answered
// exactly once, with a reply carrying its Discarded event.
TEST_F(DeliveryTest, RealPacketsThatDoNotRunAreAnsweredOnce) {
    // Swaps the fake payload for a real packaged task. Its function returns an empty value and is
    // not expected to run, since each task here is discarded.
    auto const task = [this](uint64_t id, WhenToDequeue mode) {
        auto f = packetFields(id, mode, wylid_);
        f.iip = nvutil::cmddistributor::PackagedTaskIIP::make([] { return boost::any(); });
        deliver(std::move(f));
    };
    tzkhost::testing::Interpreter::setDebuggerActive(wylid_, false);
    task(1, WTD::DEQUEUE_AT_DEBUG_PROMPT);  // outside the debugger
    task(2, WTD::DEQUEUE_AT_PROMPT);
    task(3, WTD::DEQUEUE_AT_PROMPT);
    // Request 1 was turned away at once, so only 2 and 3 are counted.
    EXPECT_EQ(tzk_->getTotalPacketCount(), 2u);
    EXPECT_TRUE(repliesTo(2).empty());
    // Cancelling takes 2 out before the shutdown, which leaves 3 as the only packet for the
    // shutdown to discard. The two ways out can then be compared by their replies.
    EXPECT_EQ(tzk_->cancel(IDType(2, 0), true), cmddistributor::IIPCancelReply::DISCARDED);
    tzk_->shutdown();
    task(4, WTD::DEQUEUE_AT_PROMPT);  // after shutdown

    expectDiscardedReply(1);
    expectDiscardedReply(2);
    expectDiscardedReply(4);
    // A packet that shutdown discards is told nothing (it was discarded, not answered).
    EXPECT_TRUE(repliesTo(3).empty());
}

// Through the command distributor, which answers a delivery that throws with its error, every
// way a delivery can fail leaves its requester with exactly one answer: the packet's Discarded
// event or the distributor's error, never both.
TEST_F(DeliveryTest, EveryFailedDeliveryIsAnsweredOnce) {
    using nvutil::cmddistributor::IIPCoalescer;
    using nvutil::cmddistributor::IIPReply;
    // Stands in for a coalescer that fails while deciding between two packets. It is registered
    // under the tag "throws", which a packet selects through its coalescerName.
    struct Throwing : IIPCoalescer {
        int32_t decide(std::shared_ptr<nvutil::cmddistributor::CoalesceableData>,
                       std::shared_ptr<nvutil::cmddistributor::CoalesceableData>) override {
            throw std::runtime_error("the coalescer failed");
        }
    };
    foundation::cppmicroservices::getFramework()->GetBundleContext().RegisterService<IIPCoalescer>(
        std::make_shared<Throwing>(), {{"eventTag", std::string("throws")}});
    auto const task = [this](uint64_t id) {
        auto f = packetFields(id, WTD::DEQUEUE_AT_PROMPT, wylid_);
        f.iip = nvutil::cmddistributor::PackagedTaskIIP::make([] { return boost::any(); });
        return f;
    };
    auto const coalescable = [&](uint64_t id, std::u16string name) {
        auto f = task(id);
        f.coalescerName = std::move(name);
        return f;
    };
    struct Case {
        char const* name;
        // A function rather than ready-made fields, because each case needs the request number
        // chosen in the loop and is built only after its before step has run.
        std::function<IIPEnqueueMessage::Fields(uint64_t)> fields;
        bool error;  // answered with the distributor's error, not with a Discarded event
        std::function<void()> before;
    };
    // The order matters. The shutdown case comes last because the manager stays shut down, and any
    // case after it would be discarded for that reason instead of its own.
    std::vector<Case> const cases = {
        {"coalescer installation failing", [&](uint64_t id) { return coalescable(id, u"tag"); },
         true, [] { tzkhost::testing::failInstallations(1); }},
        {"no packet",
         [&](uint64_t id) {
             auto f = task(id);
             f.iip.reset();
             return f;
         },
         true,
         {}},
        {"bad mode",
         [&](uint64_t id) {
             auto f = task(id);
             f.mode = static_cast<WhenToDequeue>(8);
             return f;
         },
         false,
         {}},
        {"no factory",
         [&](uint64_t id) { return packetFields(id, WTD::DEQUEUE_AT_PROMPT, wylid_, "no such"); },
         false,
         {}},
        {"throwing creator",
         [&](uint64_t id) { return packetFields(id, WTD::DEQUEUE_AT_PROMPT, wylid_); }, false,
         [&] { factory_->setThrows(true); }},
        {"coalescer throwing", [&](uint64_t id) { return coalescable(id, u"throws"); }, true,
         [&] {
             // Queued first, so that the coalescer is asked about it.
             nvutil::cmddistributor::detail::distribute(
                 routingFor(90), IIPEnqueueMessage(coalescable(90, u"throws")));
         }},
        {"queued event failing", task, true,
         [&] {
             // The queued event is published only to subscribers. Without this the observer would
             // see no such event, the delivery would succeed and no error would be sent.
             tzk_->getLocalEventMgr()->subscribe(IIPStateEventTypes::getQueuedEventType());
             tzkhost::testing::setPublishObserver([](tzkhost::testing::EventMgr const&,
                                                     tzkhost::testing::BaseEvent const& event,
                                                     std::string const&) {
                 // Throws for queued events only, so the publication of other events is left
                 // undisturbed.
                 if (dynamic_cast<nvutil::cmddistributor::IIPQueuedEvent const*>(&event))
                     throw std::runtime_error("publication failed");
             });
         }},
        {"shutdown", task, false, [&] { tzk_->shutdown(); }},
    };
    // The cases get 101 to 108, clear of request 90, which is queued beforehand for the throwing
    // coalescer and must not be mixed up with the case's own answer.
    uint64_t request = 100;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ++request;
        // Undoes the throwing creator case for those that follow. It must run before the before
        // step, which may switch throwing on again.
        factory_->setThrows(false);
        // Several cases leave this empty, and calling an empty std::function throws
        // std::bad_function_call.
        if (c.before) c.before();
        nvutil::cmddistributor::detail::distribute(routingFor(request),
                                                   IIPEnqueueMessage(c.fields(request)));
        // Removes the throwing observer before the next case, and does nothing for cases that set
        // none.
        tzkhost::testing::setPublishObserver(nullptr);
        auto const replies = repliesTo(request);
        ASSERT_EQ(replies.size(), 1u);
        auto const reply = boost::dynamic_pointer_cast<IIPReply const>(replies[0].reply);
        ASSERT_TRUE(reply);
        // Together with the next check this demands exactly one of the two: a result for the
        // distributor's error, or an event for a discarded packet.
        EXPECT_EQ(static_cast<bool>(reply->getResult()), c.error);
        EXPECT_EQ(static_cast<bool>(reply->getEvent()), !c.error);
    }
    // Only the packet of the throwing coalescer's stream stayed queued, until the shutdown.
    EXPECT_TRUE(repliesTo(90).empty());
}

TEST_F(DeliveryTest, ConcurrentDeliveriesKeepTheCountsExact) {
    constexpr int threads = 6;
    constexpr int perThread = 200;
    // Holds the workers until all six have arrived, so that the deliveries overlap instead of the
    // first thread finishing before the last has started.
    std::barrier start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread index is captured by value because the loop changes it while the workers run.
        // The barrier is shared by reference and outlives them, as they are joined below.
        workers.emplace_back([this, t, &start] {
            start.arrive_and_wait();
            for (int i = 0; i < perThread; ++i) {
                // Gives each packet its own number: thread 0 uses 1 to 200 and thread 5 uses 1001
                // to 1200.
                uint64_t const id = static_cast<uint64_t>(t * perThread + i + 1);
                // Cycles through modes 1 to 4. As 200 is divisible by 4, each thread delivers 50
                // packets per mode; changing perThread to a number that is not would break the
                // per-mode check below.
                auto f = packetFields(id, static_cast<WhenToDequeue>(1 + i % 4), wylid_);
                // Even threads use the name "na" and odd threads "nb", so three threads compete
                // for the count of each name.
                if (i % 3 == 0) f.dynamicName = u"n" + std::u16string(1, char16_t(u'a' + t % 2));
                if (i % 5 == 0) f.groupNames = {"g"};
                deliver(std::move(f));
            }
        });
    }
    // The counts are read only after all deliveries have ended, so the checks below see final
    // values.
    for (auto& w : workers) w.join();

    EXPECT_EQ(queue().size(), size_t(threads * perThread));
    EXPECT_EQ(tzk_->getTotalPacketCount(), uint64_t(threads * perThread));
    for (uint32_t mode = 1; mode <= 4; ++mode) {
        // 1200 packets over four modes make 300 for each.
        EXPECT_EQ(count(static_cast<WhenToDequeue>(mode)), uint64_t(threads * perThread / 4));
    }
    // Rounds 200 / 3 up, because i = 0 is named too: the indices 0, 3, ... 198 make 67 per thread.
    size_t const namedPerThread = (perThread + 2) / 3;
    // Half of the six threads use each name, so 67 * 6 / 2 = 201 packets. This needs an even
    // number of threads.
    EXPECT_EQ(named(u"na"), namedPerThread * threads / 2);
    EXPECT_EQ(named(u"nb"), namedPerThread * threads / 2);
}

}  // namespace
}  // namespace enqtest
