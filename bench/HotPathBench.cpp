// The packet's road (deliver, enqueue, dequeue, run, answer), each measure beside its baseline
// in the same run: a no-op native task against the bare handoff, Boost.Asio's post and a
// condition-variable ping-pong, each answering every packet as TZK does (the bare handoff also
// without a reply, as a floor); and what the library allocates per packet and per publication
// that nobody subscribed to.

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "BareHandoff.hpp"
#include "CountingAllocator.hpp"
#include "TzkHost.hpp"
#include "packets/Watches.hpp"

namespace {

using namespace std::chrono_literals;
using bench::ReplyCounter;
using tzk::DefaultTzk;

uint64_t nextRequest() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

boost::any noOp() {
    return boost::any();
}

// Gives the consumer, outside the timing, the time to block again: it finished its last task
// and only returns to its wait.
void settle(benchmark::State& state) {
    state.PauseTiming();
    std::this_thread::sleep_for(200us);
    state.ResumeTiming();
}

// ---- Round trip: requester -> interpreter waiting -> answer -------------------------------

void roundTrip(bench::TzkHost& host) {
    auto& replies = ReplyCounter::instance();
    uint64_t const expected = replies.count() + 1;
    bench::deliverTask(nextRequest(), host.context(), &noOp);
    replies.waitFor(expected);
}

void roundTrip(bench::BareHandoff& handoff) {
    std::promise<boost::any> answer;
    handoff.post([&answer] { answer.set_value(noOp()); });
    answer.get_future().get();
}

void BM_RoundTrip_Tzk(benchmark::State& state) {
    bench::quietHost();
    bench::TzkHost host;
    for (auto _ : state) roundTrip(host);
}

void BM_RoundTrip_Bare(benchmark::State& state) {
    bench::BareHandoff handoff;
    for (auto _ : state) roundTrip(handoff);
}

void BM_RoundTrip_AsioPost(benchmark::State& state) {
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });
    for (auto _ : state) {
        std::promise<boost::any> answer;
        boost::asio::post(io, [&answer] { answer.set_value(noOp()); });
        answer.get_future().get();
    }
    work.reset();
    runner.join();
}

// ---- Wake-up: deliver while the interpreter waits -> the task starts ----------------------

void BM_WakeUp_Tzk(benchmark::State& state) {
    bench::quietHost();
    bench::TzkHost host;
    auto& replies = ReplyCounter::instance();
    for (auto _ : state) {
        settle(state);
        uint64_t const expected = replies.count() + 1;
        std::promise<void> started;
        bench::deliverTask(nextRequest(), host.context(), [&started] {
            started.set_value();
            return boost::any();
        });
        started.get_future().wait();
        state.PauseTiming();
        replies.waitFor(expected);
        state.ResumeTiming();
    }
}

void BM_WakeUp_PingPong(benchmark::State& state) {
    bench::BareHandoff handoff;
    for (auto _ : state) {
        settle(state);
        std::promise<void> started;
        handoff.post([&started] { started.set_value(); });
        started.get_future().wait();
    }
}

// ---- Throughput: N delivering threads, one interpreter thread ------------------------------

constexpr uint64_t throughputPackets = 4000;

template <class Deliver>
void deliverFrom(int threads, Deliver const& deliver) {
    std::vector<std::thread> pool;
    uint64_t const each = throughputPackets / static_cast<uint64_t>(threads);
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&deliver, each] {
            pthread_setname_np(pthread_self(), "deliverer");
            for (uint64_t i = 0; i < each; ++i) deliver();
        });
    for (auto& t : pool) t.join();
}

void BM_Throughput_Tzk(benchmark::State& state) {
    bench::quietHost();
    bench::TzkHost host;
    auto& replies = ReplyCounter::instance();
    int const threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        uint64_t const expected = replies.count() + throughputPackets;
        deliverFrom(threads, [&host] { bench::deliverTask(nextRequest(), host.context(), &noOp); });
        replies.waitFor(expected);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * throughputPackets));
}

// The baselines with a reply per packet, as TZK answers each of its packets: each deliverer makes
// a promise per packet, the consumer answers it, and the deliverer waits for its answers.
template <class Post>
void throughputWithReplies(benchmark::State& state, Post const& post) {
    int const threads = static_cast<int>(state.range(0));
    uint64_t const each = throughputPackets / static_cast<uint64_t>(threads);
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&post, each] {
                pthread_setname_np(pthread_self(), "deliverer");
                std::vector<std::promise<boost::any>> answers(each);
                std::vector<std::future<boost::any>> replies;
                replies.reserve(each);
                for (auto& answer : answers) {
                    replies.push_back(answer.get_future());
                    post([&answer] { answer.set_value(noOp()); });
                }
                for (auto& reply : replies) reply.get();
            });
        for (auto& t : pool) t.join();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * throughputPackets));
}

void BM_Throughput_BareReply(benchmark::State& state) {
    bench::BareHandoff handoff;
    throughputWithReplies(state, [&handoff](auto task) { handoff.post(std::move(task)); });
}

void BM_Throughput_AsioPost(benchmark::State& state) {
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });
    throughputWithReplies(state, [&io](auto task) { boost::asio::post(io, std::move(task)); });
    work.reset();
    runner.join();
}

// The floor: the bare handoff without a reply, whose deliverers block on nothing.
void BM_Throughput_Bare(benchmark::State& state) {
    int const threads = static_cast<int>(state.range(0));
    bench::BareHandoff handoff;
    std::atomic<uint64_t> done{0};
    for (auto _ : state) {
        std::promise<void> all;
        uint64_t const expected = done.load() + throughputPackets;
        deliverFrom(threads, [&] {
            handoff.post([&] {
                noOp();
                if (done.fetch_add(1) + 1 == expected) all.set_value();
            });
        });
        all.get_future().wait();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * throughputPackets));
}

// ---- Per packet at a queue depth: deliver D, then dequeue them all -------------------------

void BM_Depth_Tzk(benchmark::State& state) {
    auto const depth = static_cast<uint64_t>(state.range(0));
    bench::OwnContext own;
    auto& replies = ReplyCounter::instance();
    for (auto _ : state) {
        uint64_t const expected = replies.count() + depth;
        for (uint64_t i = 0; i < depth; ++i)
            bench::deliverTask(nextRequest(), own.context(), &noOp);
        own.runUntil(expected);
    }
    auto const packets = static_cast<double>(state.iterations() * depth);
    state.counters["per_packet"] =
        benchmark::Counter(packets, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Cancel by identifier of a packet in the middle of a queue of depth D ------------------

// Each round cancels the packet at position D/2 and queues a new one at the end, so the depth
// stays D. The packet at D/2 is always the oldest of those queued after the first half: a FIFO
// of their identifiers finds it without the bookkeeping walking (and evicting from the caches)
// a container as deep as the queue between the timed cancels.
void BM_Cancel_Tzk(benchmark::State& state) {
    auto const depth = static_cast<size_t>(state.range(0));
    bench::OwnContext own;
    tzk::WylID const context = own.context();
    std::deque<uint64_t> afterFirstHalf;
    for (size_t i = 0; i < depth; ++i) {
        uint64_t const request = nextRequest();
        if (i >= depth / 2) afterFirstHalf.push_back(request);
        bench::deliverTask(request, context, &noOp);
    }
    for (auto _ : state) {
        uint64_t const victim = afterFirstHalf.front();
        DefaultTzk::cancel_deliver(tzk::IDType(victim, 1), false);
        state.PauseTiming();
        afterFirstHalf.pop_front();
        afterFirstHalf.push_back(nextRequest());
        bench::deliverTask(afterFirstHalf.back(), context, &noOp);
        state.ResumeTiming();
    }
}

// ---- Heap and allocations ------------------------------------------------------------------

// The library's own heap per queued packet: what queuing them brings to a queue manager that has
// queued nothing yet, so that the queue's slots and its index are counted with the packets. The
// messages are made before counting starts.
void BM_Heap_QueuedPacket(benchmark::State& state) {
    constexpr uint64_t packets = 1000;
    auto& replies = ReplyCounter::instance();
    tzktest::AllocationCount total;
    for (auto _ : state) {
        state.PauseTiming();
        auto own = std::make_unique<bench::OwnContext>();
        tzk::WylID const context = own->context();
        std::vector<std::pair<uint64_t, nvutil::cmddistributor::IIPEnqueueMessage>> messages;
        messages.reserve(packets);
        for (uint64_t i = 0; i < packets; ++i) {
            uint64_t const request = nextRequest();
            messages.emplace_back(request, bench::taskMessage(request, context, &noOp));
        }
        state.ResumeTiming();
        {
            tzktest::AllocationCounter counter(tzktest::AllocationCounter::Threads::all);
            for (auto& [request, message] : messages)
                bench::deliverMessage(request, std::move(message));
            auto const c = counter.count();
            total.allocations += c.allocations;
            total.liveBytes += c.liveBytes;
        }
        state.PauseTiming();
        own->runUntil(replies.count() + packets);
        messages.clear();
        own.reset();
        state.ResumeTiming();
    }
    auto const n = static_cast<double>(state.iterations() * packets);
    state.counters["bytes_per_packet"] = static_cast<double>(total.liveBytes) / n;
    state.counters["allocs_per_deliver"] = static_cast<double>(total.allocations) / n;
}

// The allocations of every thread during a round trip through Server (the host or handoff).
template <class Server>
void BM_Allocs_RoundTrip(benchmark::State& state) {
    if constexpr (std::is_same_v<Server, bench::TzkHost>) bench::quietHost();
    Server server;
    uint64_t allocations = 0;
    for (auto _ : state) {
        tzktest::AllocationCounter counter(tzktest::AllocationCounter::Threads::all);
        roundTrip(server);
        allocations += counter.count().allocations;
    }
    state.counters["allocs_per_round_trip"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

// Publications that nobody subscribed to, as the library makes them: the manager's
// uncaught-interrupt event and a packet's Started check, each through its kept token.
void BM_Publish_Unsubscribed(benchmark::State& state) {
    bench::OwnContext own;
    auto const watches = tzk::getWatches(own.manager().getLocalEventMgr());
    uint64_t allocations = 0;
    for (auto _ : state) {
        tzktest::AllocationCounter counter;
        own.manager().publishUncaughtInterrupt();
        benchmark::DoNotOptimize(
            watches->hasSubscriptions<nvutil::cmddistributor::IIPStartedEvent>());
        allocations += counter.count().allocations;
    }
    state.counters["allocs_per_publication"] =
        static_cast<double>(allocations) / static_cast<double>(2 * state.iterations());
}

BENCHMARK(BM_RoundTrip_Tzk)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTrip_Bare)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTrip_AsioPost)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WakeUp_Tzk)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WakeUp_PingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Each throughput case with 1, 4 and 8 delivering threads.
void throughputCase(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Throughput_Tzk)->Apply(throughputCase);
BENCHMARK(BM_Throughput_Bare)->Apply(throughputCase);
BENCHMARK(BM_Throughput_BareReply)->Apply(throughputCase);
BENCHMARK(BM_Throughput_AsioPost)->Apply(throughputCase);
BENCHMARK(BM_Depth_Tzk)
    ->ArgName("depth")
    ->Arg(10)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cancel_Tzk)
    ->ArgName("depth")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Heap_QueuedPacket)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Allocs_RoundTrip<bench::TzkHost>)
    ->Name("BM_Allocs_RoundTrip_Tzk")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Allocs_RoundTrip<bench::BareHandoff>)
    ->Name("BM_Allocs_RoundTrip_Bare")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Publish_Unsubscribed)->Unit(benchmark::kNanosecond);

}  // namespace
