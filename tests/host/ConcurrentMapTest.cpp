#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/function.hpp>

#include "foundation/msg_svc/threadutil/ConcurrentTBBHashMap.hpp"
#include "nvutil/contextmgr/WylID.hpp"

namespace {

using foundation::msg_svc::threadutil::ConcurrentMap;
using foundation::msg_svc::threadutil::ConcurrentTBBHashMap;
using nvutil::contextmgr::WylID;

using Value = std::shared_ptr<int>;
using Map = ConcurrentTBBHashMap<ConcurrentMap<WylID, Value>>;
using StringMap = ConcurrentTBBHashMap<ConcurrentMap<std::string, Value>>;

using namespace std::chrono_literals;

// Failure guard: f must finish; a deadlock fails the test and ends the process instead of
// hanging until the runner's timeout.
template <class F>
void expectCompletes(F f, char const* what) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([f, done] {
        f();
        done->set_value();
    }).detach();
    if (finished.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not finish";
        std::abort();
    }
}

// True when the future is still pending after a short wait. Only ever used to check that an
// operation is held back; a correct map always passes it.
template <class T>
bool staysPending(std::future<T> const& f) {
    return f.wait_for(100ms) == std::future_status::timeout;
}

TEST(ConcurrentMap, ElementOperations) {
    Map map;
    EXPECT_FALSE(map.find(WylID(1)));
    EXPECT_FALSE(map.erase(WylID(1)));

    Value first = std::make_shared<int>(1);
    EXPECT_TRUE(map.insert({WylID(1), first}));
    EXPECT_FALSE(map.insert({WylID(1), std::make_shared<int>(2)}));
    EXPECT_EQ(map.find(WylID(1)).value(), first);

    int calls = 0;
    EXPECT_EQ(map.findOrInsert(WylID(1),
                               [&] {
                                   ++calls;
                                   return Value();
                               }),
              first);
    EXPECT_EQ(calls, 0);
    Value made = map.findOrInsert(WylID(2), [&] {
        ++calls;
        return std::make_shared<int>(2);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(*made, 2);
    EXPECT_EQ(map.size(), 2u);

    int sum = 0;
    map.for_each(Map::ElementFunction([&](Map::value_type const& e) { sum += *e.second; }));
    map.for_each(Map::StdElementFunction([&](Map::value_type const& e) { sum += 10 * *e.second; }));
    EXPECT_EQ(sum, 33);

    EXPECT_EQ(map.erase(WylID(1)).value(), first);
    EXPECT_FALSE(map.erase(WylID(1)));
    EXPECT_EQ(map.size(), 1u);
    map.clear();
    EXPECT_EQ(map.size(), 0u);
}

TEST(ConcurrentMap, StringKeys) {
    StringMap map;
    EXPECT_TRUE(map.insert({"user eval", std::make_shared<int>(1)}));
    EXPECT_TRUE(map.insert({"packaged_task", std::make_shared<int>(2)}));
    EXPECT_EQ(*map.find("user eval").value(), 1);
    EXPECT_FALSE(map.find("user"));
}

TEST(ConcurrentMap, CopyIsASnapshot) {
    Map source;
    source.insert({WylID(1), std::make_shared<int>(1)});
    source.insert({WylID(2), std::make_shared<int>(2)});
    Map copy(source);
    source.erase(WylID(1));
    source.insert({WylID(3), std::make_shared<int>(3)});
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_TRUE(copy.find(WylID(1)));
    EXPECT_FALSE(copy.find(WylID(3)));
    copy.erase(WylID(2));
    EXPECT_TRUE(source.find(WylID(2)));
}

// A factory that throws, or an empty one, leaves no element behind: later lookups must not see a
// key without value, and the next findOrInsert makes the value.
TEST(ConcurrentMap, FailedFactoryLeavesNothing) {
    Map map;
    EXPECT_THROW(map.findOrInsert(WylID(1), []() -> Value { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_FALSE(map.find(WylID(1)));
    EXPECT_EQ(map.size(), 0u);

    EXPECT_THROW(map.findOrInsert(WylID(1), Map::Factory()), boost::bad_function_call);
    EXPECT_FALSE(map.find(WylID(1)));
    EXPECT_FALSE(map.erase(WylID(1)));

    Value made = map.findOrInsert(WylID(1), [] { return std::make_shared<int>(7); });
    ASSERT_TRUE(made);
    EXPECT_EQ(map.find(WylID(1)).value(), made);
}

// A caller waiting for a key whose factory fails gets a value of its own, never an empty one.
TEST(ConcurrentMap, WaiterAfterFailedFactoryMakesTheValue) {
    Map map;
    std::latch inFactory(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto failing = std::async(std::launch::async, [&] {
        EXPECT_THROW(map.findOrInsert(WylID(1),
                                      [&]() -> Value {
                                          inFactory.count_down();
                                          released.wait();
                                          throw std::runtime_error("no");
                                      }),
                     std::runtime_error);
    });
    inFactory.wait();
    auto waiting = std::async(std::launch::async, [&] {
        return map.findOrInsert(WylID(1), [] { return std::make_shared<int>(5); });
    });
    EXPECT_TRUE(staysPending(waiting));  // held back by the running factory of the same key
    release.set_value();
    failing.get();
    Value v = waiting.get();
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, 5);
    EXPECT_EQ(map.find(WylID(1)).value(), v);
}

TEST(ConcurrentMap, ConcurrentFindOrInsertRunsFactoryOnce) {
    constexpr int threads = 8;
    for (uint32_t key = 0; key < 50; ++key) {
        Map map;
        std::atomic<int> calls{0};
        std::latch start(threads);
        std::vector<std::future<Value>> results;
        for (int t = 0; t < threads; ++t) {
            results.push_back(std::async(std::launch::async, [&] {
                start.arrive_and_wait();
                return map.findOrInsert(WylID(key), [&] {
                    calls.fetch_add(1);
                    return std::make_shared<int>(static_cast<int>(key));
                });
            }));
        }
        Value first = results[0].get();
        ASSERT_TRUE(first);
        for (int t = 1; t < threads; ++t) EXPECT_EQ(results[t].get(), first);
        EXPECT_EQ(calls.load(), 1);
    }
}

TEST(ConcurrentMap, EraseRacingEraseHasOneWinner) {
    constexpr int threads = 8;
    for (int round = 0; round < 50; ++round) {
        Map map;
        Value value = std::make_shared<int>(round);
        map.insert({WylID(1), value});
        std::latch start(threads);
        std::vector<std::future<boost::optional<Value>>> results;
        for (int t = 0; t < threads; ++t) {
            results.push_back(std::async(std::launch::async, [&] {
                start.arrive_and_wait();
                return map.erase(WylID(1));
            }));
        }
        int winners = 0;
        for (auto& r : results) {
            boost::optional<Value> got = r.get();
            if (got) {
                ++winners;
                EXPECT_EQ(*got, value);
            }
        }
        EXPECT_EQ(winners, 1);
    }
}

// Values whose destructors look into the map that held them: clear and the destructor destroy
// values only after the map's lock is released.
struct Probe {
    Map* map;
    ~Probe() { map->find(WylID(99)); }
};

TEST(ConcurrentMap, ClearDestroysValuesAfterReleasingTheLock) {
    Map map;
    expectCompletes(
        [&] {
            for (uint32_t k = 0; k < 4; ++k) {
                auto probe = std::shared_ptr<Probe>(new Probe{&map});
                map.insert({WylID(k), std::shared_ptr<int>(probe, nullptr)});
            }
            map.clear();
        },
        "clear");
    EXPECT_EQ(map.size(), 0u);

    expectCompletes(
        [] {
            auto owned = std::make_unique<Map>();
            auto probe = std::shared_ptr<Probe>(new Probe{owned.get()});
            owned->insert({WylID(1), std::shared_ptr<int>(probe, nullptr)});
            probe.reset();
            owned.reset();
        },
        "destructor");
}

// A factory holds shared ownership. A whole-map operation started meanwhile waits until the
// factory returns, and while it waits the factory can still use other keys of the same map.
TEST(ConcurrentMap, WholeMapOperationWaitsForFactoryThatReentersTheMap) {
    Map map;
    map.insert({WylID(2), std::make_shared<int>(2)});
    std::latch inFactory(1);
    std::promise<std::future<std::vector<std::pair<uint32_t, bool>>>*> wholeMapStarted;
    std::future<std::vector<std::pair<uint32_t, bool>>> wholeMap;

    expectCompletes(
        [&] {
            auto inserting = std::async(std::launch::async, [&] {
                return map.findOrInsert(WylID(1), [&] {
                    inFactory.count_down();
                    auto* other = wholeMapStarted.get_future().get();
                    // The whole-map operation cannot finish while this factory runs...
                    EXPECT_TRUE(staysPending(*other));
                    // ...and does not hold back shared requests while it waits.
                    EXPECT_TRUE(map.find(WylID(2)));
                    EXPECT_TRUE(map.insert({WylID(3), std::make_shared<int>(3)}));
                    EXPECT_TRUE(staysPending(*other));
                    return std::make_shared<int>(1);
                });
            });
            inFactory.wait();
            wholeMap = std::async(std::launch::async, [&] {
                std::vector<std::pair<uint32_t, bool>> seen;
                map.for_each(Map::ElementFunction([&](Map::value_type const& e) {
                    seen.emplace_back(e.first.value, static_cast<bool>(e.second));
                }));
                return seen;
            });
            wholeMapStarted.set_value(&wholeMap);
            EXPECT_EQ(*inserting.get(), 1);
            auto seen = wholeMap.get();
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(seen,
                      (std::vector<std::pair<uint32_t, bool>>{{1, true}, {2, true}, {3, true}}));
        },
        "factory with a waiting whole-map operation");
    EXPECT_EQ(map.size(), 3u);
}

}  // namespace
