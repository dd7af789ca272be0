// The packet queue's order and its index by identifier, kept exact by every way out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakePacket.hpp"
#include "queue/PacketQueue.hpp"
#include "queue/QueueEntry.hpp"

namespace {

using tzk::IDType;
using tzk::PacketQueue;
using tzk::TzkQueueEntry;
using tzktest::FakePacket;
using WTD = tzk::WhenToDequeue;

TzkQueueEntry entry(std::string label, IDType id, bool marker = false) {
    FakePacket::Options o;
    o.label = std::move(label);
    o.id = id;
    o.marker = marker;
    return TzkQueueEntry(WTD::DEQUEUE_AT_PROMPT, FakePacket::make(std::move(o)), u"", u"", {});
}

std::string label(TzkQueueEntry const& e) {
    return static_cast<FakePacket const&>(*tzk::packetOf(e)).label();
}

std::vector<std::string> labels(PacketQueue const& queue) {
    std::vector<std::string> out;
    for (auto const& e : queue) out.push_back(label(e));
    return out;
}

// The label found for the identifier, or "-" when none is queued.
std::string found(PacketQueue const& queue, IDType id) {
    auto const it = queue.find(id);
    return it == queue.end() ? "-" : label(*it);
}

IDType const one{1, 0};
IDType const two{2, 0};
IDType const none{0, 0};

// Several entries of one identifier (a follow-up command put in front, a requester reusing an
// identifier) are found in queue order, whichever end they entered at; markers are never found,
// even by the null identifier that they keep.
TEST(PacketQueueTest, ALookUpFindsTheFirstQueuedEntryOfTheIdentifierAndNeverAMarker) {
    PacketQueue queue;
    queue.pushBack(entry("back", one));
    queue.pushBack(entry("marker", none, true));
    queue.pushBack(entry("other", two));
    queue.pushBack(entry("later", one));
    queue.pushFront(entry("front", one));
    EXPECT_EQ(labels(queue),
              (std::vector<std::string>{"front", "back", "marker", "other", "later"}));
    EXPECT_EQ(found(queue, none), "-");

    std::vector<std::string> taken;
    while (queue.find(one) != queue.end()) taken.push_back(label(queue.take(queue.find(one))));
    EXPECT_EQ(taken, (std::vector<std::string>{"front", "back", "later"}));
    EXPECT_EQ(labels(queue), (std::vector<std::string>{"marker", "other"}));

    // A packet that is not a marker is found by the null identifier too.
    queue.pushBack(entry("null", none));
    EXPECT_EQ(found(queue, none), "null");
}

// Every way out of the queue keeps the rest in order and the index pointing at live entries.
TEST(PacketQueueTest, EveryRemovalKeepsTheOrderOfTheRestAndTheIndexExact) {
    PacketQueue queue;
    for (uint64_t i = 1; i <= 6; ++i) queue.pushBack(entry("p" + std::to_string(i), IDType(i, 0)));

    auto const extracted =
        queue.extract([](TzkQueueEntry const& e) { return label(e) == "p2" || label(e) == "p4"; });
    ASSERT_EQ(extracted.size(), 2u);
    EXPECT_EQ(label(extracted[0]), "p2");
    EXPECT_EQ(label(extracted[1]), "p4");
    EXPECT_EQ(found(queue, IDType(2, 0)), "-");
    EXPECT_EQ(found(queue, IDType(3, 0)), "p3");

    EXPECT_EQ(label(queue.popBack()), "p6");
    EXPECT_EQ(found(queue, IDType(6, 0)), "-");
    queue.erase(queue.find(IDType(1, 0)));
    EXPECT_EQ(found(queue, IDType(1, 0)), "-");
    EXPECT_EQ(labels(queue), (std::vector<std::string>{"p3", "p5"}));

    // A filter that throws leaves the queue as it was.
    EXPECT_THROW(queue.extract([](TzkQueueEntry const&) -> bool { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(labels(queue), (std::vector<std::string>{"p3", "p5"}));

    // The index moves with the entries.
    PacketQueue other;
    other.swap(queue);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(found(queue, IDType(5, 0)), "-");
    EXPECT_EQ(found(other, IDType(5, 0)), "p5");
    EXPECT_EQ(label(other.take(other.find(IDType(5, 0)))), "p5");
    EXPECT_EQ(labels(other), (std::vector<std::string>{"p3"}));
}

}  // namespace
