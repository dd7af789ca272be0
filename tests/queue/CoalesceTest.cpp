// Coalescing: a coalescable delivery offered, newest first, with the queued packets of its
// coalescer's stream to the coalescer service registered for that stream.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EnqueueTestSupport.hpp"
#include "foundation/cppmicroservices/Framework.hpp"
#include "nvutil/cmddistributor/IIPCoalescer.hpp"
#include "tzkhost/testing/HostKnobs.hpp"
#include "tzkhost/testing/Logging.hpp"
#include "tzkhost/testing/Microservices.hpp"

namespace {

using namespace enqtest;
using nvutil::cmddistributor::CoalesceableData;
using nvutil::cmddistributor::IIPCoalescer;

// The data of a coalescable packet: the label of the packet that carries it.
struct Data : CoalesceableData {
    explicit Data(std::string l) : label(std::move(l)) {}
    std::string label;
};

std::string labelOf(std::shared_ptr<CoalesceableData> const& data) {
    auto const* d = dynamic_cast<Data const*>(data.get());
    return d ? d->label : "?";
}

// Decides by a script of (newer, older) labels and records every offer as "newer>older".
class ScriptedCoalescer : public IIPCoalescer {
  public:
    using Script = std::function<int32_t(std::string const&, std::string const&)>;
    explicit ScriptedCoalescer(Script script) : script_(std::move(script)) {}

    int32_t decide(std::shared_ptr<CoalesceableData> newer,
                   std::shared_ptr<CoalesceableData> older) override {
        offers.push_back(labelOf(newer) + ">" + labelOf(older));
        return script_(labelOf(newer), labelOf(older));
    }
    std::vector<std::string> offers;

  private:
    Script script_;
};

class CoalesceTest : public QueueFixture {
  protected:
    std::shared_ptr<ScriptedCoalescer> registerCoalescer(std::string const& tag,
                                                         ScriptedCoalescer::Script script) {
        auto coalescer = std::make_shared<ScriptedCoalescer>(std::move(script));
        foundation::cppmicroservices::getFramework()
            ->GetBundleContext()
            .RegisterService<IIPCoalescer>(coalescer, {{"eventTag", tag}});
        return coalescer;
    }
    // Delivers packet "p<id>" at the prompt, named "n", in the coalescer's stream 'tag'.
    void deliverCoalescable(uint64_t id, std::u16string tag = u"tag") {
        auto f = packetFields(id, WTD::DEQUEUE_AT_PROMPT, wylid_);
        f.dynamicName = u"n";
        f.coalescerName = std::move(tag);
        f.coalesceableData = std::make_shared<Data>("p" + std::to_string(id));
        deliver(std::move(f));
    }
    static size_t discarded(std::string const& label) {
        return journalCount("packet " + label + " sendDiscarded");
    }
    void expectCounts(size_t n) {
        EXPECT_EQ(count(WTD::DEQUEUE_AT_PROMPT), n);
        EXPECT_EQ(named(u"n"), n);
    }
};

TEST_F(CoalesceTest, ANewerPacketSupersedesTheOlderQueuedOne) {
    auto coalescer = registerCoalescer("tag", [](auto&, auto&) { return 1; });
    deliverCoalescable(1);
    deliverCoalescable(2);

    EXPECT_EQ(coalescer->offers, std::vector<std::string>{"p2>p1"});  // new data first
    EXPECT_EQ(queue(), std::vector<std::string>{"p2"});
    expectCounts(1);
    EXPECT_EQ(discarded("p1"), 1u);
    EXPECT_EQ(discarded("p2"), 0u);
    // The superseded packet is gone: a third delivery is offered only the second.
    deliverCoalescable(3);
    EXPECT_EQ(coalescer->offers.back(), "p3>p2");
    EXPECT_EQ(queue(), std::vector<std::string>{"p3"});
    expectCounts(1);
}

// Newest first: skipped, superseded, then the search stops; other streams are neither offered
// nor changed, and the new packet queues behind the newest.
TEST_F(CoalesceTest, TheWalkAppliesEachDecisionFromTheBackAndStopsWhereToldTo) {
    auto coalescer =
        registerCoalescer("tag", [](std::string const& newer, std::string const& older) {
            if (newer != "p4" || older == "p3") return IIPCoalescer::NotRelated;
            if (older == "p2") return IIPCoalescer::SupersedesOlder;
            return IIPCoalescer::Stop;
        });
    auto other = registerCoalescer("other", [](auto&, auto&) { return 1; });
    deliverCoalescable(0);
    deliverCoalescable(1);
    deliverCoalescable(2);
    deliverCoalescable(9, u"other");
    deliverCoalescable(3);
    coalescer->offers.clear();

    deliverCoalescable(4);
    EXPECT_EQ(coalescer->offers, (std::vector<std::string>{"p4>p3", "p4>p2", "p4>p1"}));
    EXPECT_TRUE(other->offers.empty());
    EXPECT_EQ(queue(), (std::vector<std::string>{"p0", "p1", "p9", "p3", "p4"}));
    expectCounts(5);
    EXPECT_EQ(discarded("p2"), 1u);
    for (char const* kept : {"p0", "p1", "p3", "p4", "p9"}) EXPECT_EQ(discarded(kept), 0u);
}

TEST_F(CoalesceTest, TheCoalescerDropsTheNewPacketAndLooksNoFurther) {
    auto coalescer = registerCoalescer("tag", [](auto&, std::string const& older) {
        return older == "p2" ? IIPCoalescer::NewIsUnnecessary : IIPCoalescer::NotRelated;
    });
    deliverCoalescable(1);
    deliverCoalescable(2);
    coalescer->offers.clear();

    deliverCoalescable(3);
    EXPECT_EQ(coalescer->offers, std::vector<std::string>{"p3>p2"});
    EXPECT_EQ(queue(), (std::vector<std::string>{"p1", "p2"}));
    expectCounts(2);
    EXPECT_EQ(discarded("p3"), 1u);
    EXPECT_EQ(discarded("p1") + discarded("p2"), 0u);
}

// Superseding older packets and then being made unnecessary drops both.
TEST_F(CoalesceTest, SupersededOlderPacketsGoEvenWhenTheNewOneIsDroppedToo) {
    registerCoalescer("tag", [](std::string const& newer, std::string const& older) {
        if (newer != "p3") return IIPCoalescer::NotRelated;
        return older == "p2" ? IIPCoalescer::SupersedesOlder : IIPCoalescer::NewIsUnnecessary;
    });
    deliverCoalescable(1);
    deliverCoalescable(2);
    deliverCoalescable(3);
    EXPECT_EQ(queue(), std::vector<std::string>{"p1"});
    expectCounts(1);
    EXPECT_EQ(discarded("p2"), 1u);
    EXPECT_EQ(discarded("p3"), 1u);
}

TEST_F(CoalesceTest, WithoutAServiceForTheNameThePacketIsQueuedAsUsual) {
    tzkhost::testing::setDiagTerminate(false);
    auto other = registerCoalescer("other", [](auto&, auto&) { return 1; });
    deliverCoalescable(1);
    deliverCoalescable(2);
    EXPECT_EQ(queue(), (std::vector<std::string>{"p1", "p2"}));
    expectCounts(2);
    EXPECT_TRUE(other->offers.empty());

    // A framework that is not running has no services either.
    tzkhost::testing::setFrameworkRunning(false);
    deliverCoalescable(3);
    EXPECT_EQ(queue().size(), 3u);
}

// A name with a lone surrogate has no narrow form: converting it would name the replacement
// character's stream, whose coalescer must not judge (and drop) this stream's packets.
TEST_F(CoalesceTest, ANameThatIsNotWellFormedFindsNoOtherStreamsCoalescer) {
    tzkhost::testing::setDiagTerminate(false);
    auto replacement = registerCoalescer("\xEF\xBF\xBD", [](auto&, auto&) { return 1; });
    for (uint64_t id : {1, 2}) deliverCoalescable(id, std::u16string(1, u'\xD800'));
    EXPECT_TRUE(replacement->offers.empty());
    EXPECT_EQ(queue(), (std::vector<std::string>{"p1", "p2"}));

    // The replacement character's own stream still finds its coalescer.
    for (uint64_t id : {3, 4}) deliverCoalescable(id, u"\xFFFD");
    EXPECT_EQ(replacement->offers, std::vector<std::string>{"p4>p3"});
}

TEST_F(CoalesceTest, AnUnknownCoalescerNameIsLoggedAndThePacketQueuedAsUsual) {
    // The host's fatal diagnostic stays on: a requester's name is no broken invariant.
    tzkhost::testing::setDiagTerminate(true);
    tzkhost::testing::captureLogs();
    tzkhost::testing::setLogLevelMask("tzk::DefaultTzk", 256);
    deliverCoalescable(1);  // nothing queued to match: no lookup
    deliverCoalescable(2);
    deliverCoalescable(3);
    EXPECT_EQ(queue(), (std::vector<std::string>{"p1", "p2", "p3"}));
    expectCounts(3);
    size_t records = 0;
    for (auto const& r : tzkhost::testing::capturedLogs("tzk::DefaultTzk"))
        records += r.text == "Could not find tag" ? 1 : 0;
    EXPECT_EQ(records, 2u);
}

TEST_F(CoalesceTest, ThePluginDirectoryIsInstalledOnceAtTheFirstCoalescing) {
    deliverPacket(1, WTD::DEQUEUE_AT_PROMPT);
    EXPECT_TRUE(tzkhost::testing::installedDirectories().empty());

    // A failed installation passes to the requester, queues nothing, and is tried again.
    tzkhost::testing::failInstallations(1);
    EXPECT_THROW(deliverCoalescable(2), std::runtime_error);
    EXPECT_EQ(queue(), std::vector<std::string>{"p1"});
    EXPECT_TRUE(tzkhost::testing::installedDirectories().empty());

    registerCoalescer("tag", [](auto&, auto&) { return 0; });
    deliverCoalescable(3);
    deliverCoalescable(4);
    auto second = DefaultTzk::create(nextContext(), BvnID(1));
    auto f = packetFields(5, WTD::DEQUEUE_AT_PROMPT, second->getWylID());
    f.coalescerName = u"tag";
    deliver(std::move(f));
    second->shutdown();

    EXPECT_EQ(tzkhost::testing::installedDirectories(),
              std::vector<std::filesystem::path>{"bin/win64/tzk_iipcoalescers"});
    EXPECT_EQ(journalCount("installAndStart bin/win64/tzk_iipcoalescers"), 1u);
}

// A coalescer or lookup that fails passes to the requester: the new packet is not queued and
// the queue stays as it was, even when an earlier decision had superseded an older packet.
TEST_F(CoalesceTest, AFailingCoalescerOrLookupLeavesTheQueueIntact) {
    registerCoalescer("tag", [](std::string const& newer, std::string const& older) -> int32_t {
        if (newer == "p2") return IIPCoalescer::NotRelated;
        if (older == "p2") return IIPCoalescer::SupersedesOlder;
        if (older == "p1") throw std::runtime_error("coalescer failed");
        return IIPCoalescer::NotRelated;
    });
    deliverCoalescable(1);
    deliverCoalescable(2);
    EXPECT_THROW(deliverCoalescable(3), std::runtime_error);
    EXPECT_EQ(queue(), (std::vector<std::string>{"p1", "p2"}));
    expectCounts(2);
    EXPECT_EQ(discarded("p2"), 0u);

    tzkhost::testing::invalidateBundleContext();
    try {
        deliverCoalescable(4);
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "The bundle context is no longer valid");
    }
    EXPECT_EQ(queue(), (std::vector<std::string>{"p1", "p2"}));
    expectCounts(2);
}

}  // namespace
