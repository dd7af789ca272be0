// The packet queue's order and its index by identifier, kept exact by every way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CountingAllocator.hpp"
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
std::string found(PacketQueue& queue, IDType id) {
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

// The index of each queue reads the entries of the queue that holds it after a swap or a move:
// look-ups, takes and pushes that grow the index go to the right slots in both.
TEST(PacketQueueTest, SwappedAndMovedQueuesFindAndTakeTheirOwnEntries) {
    PacketQueue a;
    PacketQueue b;
    a.pushBack(entry("a1", one));
    a.pushBack(entry("a2", two));
    a.pushBack(entry("a3", one));
    b.pushBack(entry("b1", two));
    b.pushFront(entry("b0", IDType(3, 0)));
    b.pushBack(entry("b2", two));
    a.swap(b);
    EXPECT_EQ(found(a, one), "-");
    EXPECT_EQ(found(b, IDType(3, 0)), "-");
    EXPECT_EQ(label(a.take(a.find(two))), "b1");
    EXPECT_EQ(label(b.take(b.find(one))), "a1");
    EXPECT_EQ(found(a, two), "b2");
    EXPECT_EQ(found(b, one), "a3");
    // Enough new identifiers that both indexes grow, hashing what they hold again.
    for (uint64_t i = 10; i < 200; ++i) {
        a.pushBack(entry("a" + std::to_string(i), IDType(i, 0)));
        b.pushFront(entry("b" + std::to_string(i), IDType(i, 0)));
    }
    EXPECT_EQ(found(a, IDType(3, 0)), "b0");
    EXPECT_EQ(found(b, two), "a2");
    EXPECT_EQ(found(a, IDType(150, 0)), "a150");
    EXPECT_EQ(found(b, IDType(150, 0)), "b150");

    PacketQueue moved(std::move(a));
    a = std::move(b);
    EXPECT_EQ(found(moved, two), "b2");
    EXPECT_EQ(found(a, one), "a3");
    EXPECT_EQ(label(moved.take(moved.find(IDType(3, 0)))), "b0");
    EXPECT_EQ(label(a.take(a.find(IDType(10, 0)))), "b10");
    EXPECT_EQ(found(moved, IDType(3, 0)), "-");
    EXPECT_EQ(found(a, IDType(10, 0)), "-");
    EXPECT_EQ(found(moved, IDType(10, 0)), "a10");
}

// Entries taken from inside the queue leave gaps that later pushes close up; order, look-ups by
// identifier (several entries of one), iterators to the entries that stay, and both directions
// of iteration hold across them. With a ring of 64 slots the first push after the erasures finds
// it full of gaps and closes them.
TEST(PacketQueueTest, EntriesTakenFromInsideLeaveTheOrderAndTheLookUpsExact) {
    PacketQueue queue;
    auto const idOf = [](int i) { return i % 5 == 0 ? none : i % 2 ? one : two; };
    for (int i = 0; i < 64; ++i) queue.pushBack(entry(std::to_string(i), idOf(i), i % 5 == 0));
    auto const kept = std::next(queue.begin(), 62);
    // Taken as a dequeue does: the position after each is kept across the take.
    for (auto it = std::next(queue.begin(), 2); it != kept;) {
        auto const next = std::next(it);
        queue.take(it);
        it = next;
    }
    EXPECT_EQ(label(*kept), "62");
    EXPECT_EQ(label(*std::prev(kept)), "1");
    EXPECT_EQ(labels(queue), (std::vector<std::string>{"0", "1", "62", "63"}));
    EXPECT_EQ(found(queue, one), "1");
    EXPECT_EQ(found(queue, two), "62");

    queue.pushFront(entry("front", two));
    for (int i = 64; i < 70; ++i) queue.pushBack(entry(std::to_string(i), idOf(i), i % 5 == 0));
    EXPECT_EQ(labels(queue), (std::vector<std::string>{"front", "0", "1", "62", "63", "64", "65",
                                                       "66", "67", "68", "69"}));
    std::vector<std::string> backwards;
    for (auto it = queue.rbegin(); it != queue.rend(); ++it) backwards.push_back(label(*it));
    EXPECT_EQ(backwards, (std::vector<std::string>{"69", "68", "67", "66", "65", "64", "63", "62",
                                                   "1", "0", "front"}));

    EXPECT_EQ(label(queue.take(queue.find(two))), "front");
    EXPECT_EQ(found(queue, two), "62");
    auto const extracted = queue.extract([](TzkQueueEntry const& e) {
        return !tzk::packetOf(e)->isMarker() && tzk::packetOf(e)->getID() == two;
    });
    ASSERT_EQ(extracted.size(), 4u);
    EXPECT_EQ(label(extracted[0]), "62");
    EXPECT_EQ(label(extracted[3]), "68");
    EXPECT_EQ(found(queue, two), "-");
    EXPECT_EQ(found(queue, one), "1");
    EXPECT_EQ(labels(queue), (std::vector<std::string>{"0", "1", "63", "65", "67", "69"}));
    EXPECT_EQ(label(*queue.erase(queue.find(one))), "63");
    EXPECT_EQ(found(queue, one), "63");
}

// Once the queue has grown to its depth, queuing and taking entries, at either end or from
// inside, allocates nothing.
TEST(PacketQueueTest, QueuingAtASteadyDepthAllocatesNothing) {
    PacketQueue queue;
    for (uint64_t i = 0; i < 24; ++i)
        queue.pushBack(entry("p" + std::to_string(i), IDType(i % 16, 1), i % 8 == 7));
    // The queue moves on through its storage as entries leave at the front and come at the back,
    // and now and then one goes back to the front, or leaves from inside.
    auto const cycle = [&queue](uint64_t i) {
        queue.pushBack(queue.take(queue.begin()));
        if (i % 4 == 0) queue.pushFront(queue.popBack());
        auto const middle = queue.find(IDType(i % 16, 1));
        if (middle != queue.end()) queue.pushBack(queue.take(middle));
    };
    for (uint64_t i = 0; i < 1000; ++i) cycle(i);

    tzktest::AllocationCounter const counter;
    for (uint64_t i = 0; i < 1000; ++i) cycle(i);
    EXPECT_EQ(counter.count().allocations, 0u);
    EXPECT_EQ(queue.size(), 24u);
}

// A burst that fills a block and part of the next, then drains to empty, as a drain behind its
// marker does: from the second burst on, it takes the blocks given up by the one before.
TEST(PacketQueueTest, BurstsOverABlockThatDrainToEmptyAllocateNothingOnceRepeated) {
    PacketQueue queue;
    std::vector<TzkQueueEntry> burst;
    auto const round = [&] {
        for (auto& e : burst) queue.pushBack(std::move(e));
        burst.clear();
        while (!queue.empty()) burst.push_back(queue.take(queue.begin()));
    };
    burst.reserve(70);
    for (uint64_t i = 0; i < 70; ++i) burst.push_back(entry(std::to_string(i), IDType(i, 2)));
    round();

    tzktest::AllocationCounter const counter;
    for (int i = 0; i < 5; ++i) round();
    EXPECT_EQ(counter.count().allocations, 0u);
    EXPECT_EQ(burst.size(), 70u);
}

// Each allocation that a push makes can fail (a new block, the ring of blocks, the index and
// its growth, the links of a shared identifier): the queue is then as it was, and the caller
// keeps its entry. Walked at every depth up to past the ring's first growth.
TEST(PacketQueueTest, APushThatCannotAllocateLeavesTheQueueAndTheEntryAsTheyWere) {
    enum class Push { newIdAtBack, sharedIdAtBack, sharedIdAtFront };
    for (uint64_t depth = 0; depth < 300; ++depth) {
        for (Push const how : {Push::newIdAtBack, Push::sharedIdAtBack, Push::sharedIdAtFront}) {
            if (depth == 0 && how != Push::newIdAtBack) continue;
            IDType const id = how == Push::newIdAtBack ? IDType(depth + 1, 7) : IDType(1, 7);
            for (uint64_t failing = 0;; ++failing) {
                PacketQueue queue;
                for (uint64_t i = 0; i < depth; ++i)
                    queue.pushBack(entry("p" + std::to_string(i), IDType(i + 1, 7)));
                auto const before = labels(queue);
                auto const firstOfId = found(queue, id);
                TzkQueueEntry added = entry("added", id);
                bool failed = false;
                {
                    tzktest::AllocationFailure const failure(failing);
                    try {
                        if (how == Push::sharedIdAtFront) {
                            queue.pushFront(std::move(added));
                        } else {
                            queue.pushBack(std::move(added));
                        }
                    } catch (std::bad_alloc const&) {
                        failed = true;
                    }
                }
                if (!failed) {
                    EXPECT_EQ(queue.size(), depth + 1);
                    break;
                }
                ASSERT_TRUE(tzk::packetOf(added)) << depth << " " << failing;
                ASSERT_EQ(labels(queue), before) << depth << " " << failing;
                ASSERT_EQ(found(queue, id), firstOfId) << depth << " " << failing;
                // And the queue takes the entry once the allocation can be made.
                if (how == Push::sharedIdAtFront) {
                    queue.pushFront(std::move(added));
                    EXPECT_EQ(found(queue, id), "added");
                } else {
                    queue.pushBack(std::move(added));
                    EXPECT_EQ(labels(queue).back(), "added");
                }
            }
        }
    }
}

// A look-up indexes the entries queued at either end since the last one, and each allocation
// that this makes can fail (the index, its growth, the links of a shared identifier): the queue
// is then as it was, and every look-up after it, failing or not, finds the first entry of its
// identifier.
TEST(PacketQueueTest, ALookUpThatCannotIndexLeavesTheQueueAsItWas) {
    for (uint64_t const depth : {1u, 20u, 70u, 150u}) {
        for (uint64_t failing = 0;; ++failing) {
            PacketQueue queue;
            std::deque<std::pair<std::string, IDType>> order;
            auto const push = [&](std::string l, IDType id, bool front) {
                front ? queue.pushFront(entry(l, id)) : queue.pushBack(entry(l, id));
                front ? order.emplace_front(l, id) : order.emplace_back(l, id);
            };
            for (uint64_t i = 0; i < depth; ++i)
                push("m" + std::to_string(i), IDType(i % 9, 7), false);
            found(queue, IDType(0, 7));
            for (uint64_t i = 0; i < depth; ++i) {
                push("b" + std::to_string(i), IDType(i % 11, 7), false);
                push("f" + std::to_string(i), IDType(i % 7, 7), true);
            }
            auto const before = labels(queue);
            bool failed = false;
            {
                tzktest::AllocationFailure const failure(failing);
                try {
                    queue.find(IDType(3, 7));
                } catch (std::bad_alloc const&) {
                    failed = true;
                }
            }
            ASSERT_EQ(labels(queue), before) << depth << " " << failing;
            for (uint64_t k = 0; k < 12; ++k) {
                auto const first = std::find_if(order.begin(), order.end(), [k](auto const& o) {
                    return o.second == IDType(k, 7);
                });
                ASSERT_EQ(found(queue, IDType(k, 7)), first == order.end() ? "-" : first->first)
                    << depth << " " << failing << " " << k;
            }
            if (!failed) break;
        }
    }
}

// A long random sequence of every operation, checked after each step against a plain deque:
// growth, gaps and their compaction, identifiers shared by several entries, markers, a queue that
// empties and gives its ring back, swaps and moves. The look-ups of every identifier come after
// every 'lookUpsEvery' steps, so that entries queued at both ends and taken, moved and compacted
// before any look-up indexes them are among those checked.
void runRandomSequence(int lookUpsEvery) {
    struct Model {
        std::string label;
        IDType id;
        bool marker;
    };
    std::deque<Model> model;
    PacketQueue queue;
    // The queue swaps and moves with a second one, which then takes the operations.
    std::deque<Model> asideModel;
    PacketQueue aside;
    std::mt19937 random(18);
    auto const pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
    // Five identifiers, and the null one that markers keep and a packet may have too.
    auto const someID = [&pick] { return IDType(pick(6), 0); };
    auto const firstOf = [](std::deque<Model> const& in, IDType id) {
        for (auto const& m : in)
            if (!m.marker && m.id == id) return m.label;
        return std::string("-");
    };
    auto const erased = [&model](std::string const& l) {
        for (auto it = model.begin(); it != model.end(); ++it) {
            if (it->label == l) {
                model.erase(it);
                return;
            }
        }
        ADD_FAILURE() << l << " is not in the model";
    };
    auto const check = [&firstOf, lookUpsEvery](PacketQueue& queue, std::deque<Model> const& model,
                                                int step) {
        ASSERT_EQ(queue.size(), model.size()) << "step " << step;
        auto forward = queue.begin();
        for (auto const& m : model) ASSERT_EQ(label(*forward++), m.label) << "step " << step;
        ASSERT_TRUE(forward == queue.end());
        auto backward = queue.rbegin();
        for (auto m = model.rbegin(); m != model.rend(); ++m)
            ASSERT_EQ(label(*backward++), m->label) << "step " << step;
        ASSERT_TRUE(backward == queue.rend());
        if (step % lookUpsEvery != 0) return;
        for (uint64_t i = 0; i < 6; ++i)
            ASSERT_EQ(found(queue, IDType(i, 0)), firstOf(model, IDType(i, 0))) << "step " << step;
    };
    int next = 0;
    auto const make = [&](bool front) {
        Model m{std::to_string(next++), someID(), pick(8) == 0};
        front ? model.push_front(m) : model.push_back(m);
        return entry(m.label, m.id, m.marker);
    };

    // The depth rises to a few hundred, stays there while entries come and go (leaving gaps
    // inside that fill the ring), falls to empty, and rises again.
    enum class Phase { rising, churning, falling } phase = Phase::rising;
    int churned = 0;
    // The weights (out of 90) of pushBack, pushFront, take found, erase, popBack, take many,
    // swap and move.
    static constexpr size_t risingWeights[] = {45, 15, 12, 10, 6, 0, 1, 1};
    static constexpr size_t churningWeights[] = {35, 10, 20, 23, 0, 0, 1, 1};
    static constexpr size_t fallingWeights[] = {15, 5, 25, 25, 13, 5, 1, 1};
    for (int step = 0; step < 20000; ++step) {
        if (phase == Phase::rising && model.size() >= 400) phase = Phase::churning;
        if (phase == Phase::churning && ++churned % 2000 == 0) phase = Phase::falling;
        if (phase == Phase::falling && model.empty()) phase = Phase::rising;
        auto const& weights = phase == Phase::rising                           ? risingWeights
                              : phase == Phase::churning && model.size() < 500 ? churningWeights
                                                                               : fallingWeights;
        size_t op = 0;
        for (size_t roll = pick(90); roll >= weights[op]; ++op) roll -= weights[op];
        if (op == 0) {
            queue.pushBack(make(false));
        } else if (op == 1) {
            queue.pushFront(make(true));
        } else if (op == 2) {
            auto const id = someID();
            auto const it = queue.find(id);
            ASSERT_EQ(it == queue.end() ? "-" : label(*it), firstOf(model, id));
            if (it != queue.end()) erased(label(queue.take(it)));
        } else if (op == 3 && !model.empty()) {
            size_t const k = pick(model.size());
            auto const after = queue.erase(std::next(queue.begin(), static_cast<long>(k)));
            ASSERT_EQ(after == queue.end() ? "-" : label(*after),
                      k + 1 < model.size() ? model[k + 1].label : "-");
            model.erase(model.begin() + static_cast<long>(k));
        } else if (op == 4 && !model.empty()) {
            ASSERT_EQ(label(queue.popBack()), model.back().label);
            model.pop_back();
        } else if (op == 5) {
            // As a dequeue takes (walking, with the position after each taken entry kept), or
            // all at once.
            size_t const every = 2 + pick(6);
            auto const matches = [every](std::string const& l) {
                return std::stoul(l) % every == 0;
            };
            std::vector<std::string> expected;
            for (auto const& m : model)
                if (matches(m.label)) expected.push_back(m.label);
            std::vector<std::string> got;
            if (pick(2) == 0) {
                for (auto it = queue.begin(); it != queue.end();) {
                    auto const after = std::next(it);
                    if (matches(label(*it))) got.push_back(label(queue.take(it)));
                    it = after;
                }
            } else {
                auto const taken =
                    queue.extract([&matches](TzkQueueEntry const& e) { return matches(label(e)); });
                for (auto const& e : taken) got.push_back(label(e));
            }
            ASSERT_EQ(got, expected);
            std::erase_if(model, [&matches](Model const& m) { return matches(m.label); });
        } else if (op == 6) {
            queue.swap(aside);
            std::swap(model, asideModel);
        } else if (op == 7) {
            PacketQueue moved(std::move(queue));
            ASSERT_TRUE(queue.empty());
            queue = std::move(aside);
            aside = std::move(moved);
            std::swap(model, asideModel);
        }

        ASSERT_NO_FATAL_FAILURE(check(queue, model, step));
        if (op >= 6) {
            ASSERT_NO_FATAL_FAILURE(check(aside, asideModel, step));
        }
    }
}

TEST(PacketQueueTest, ARandomSequenceOfOperationsMatchesAPlainDeque) {
    for (int const every : {1, 9}) {
        SCOPED_TRACE(every);
        runRandomSequence(every);
    }
}

}  // namespace
