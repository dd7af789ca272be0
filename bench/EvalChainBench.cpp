// The time per command of a command line of many commands, which runs as a chain of follow-up
// packets. It must stay flat as the line grows.
//
// Each iteration delivers one "user eval" request whose text is N lines of a cheap command to a
// queue manager current in its virtual machine, and dequeues at the prompt, evaluating each
// command through the prompt's evaluation function, until the request's only reply has been
// sent. A reply that is not a result without error ends the case with an error.
//
// Arguments: commands, the number of lines; journal, whether the stand-in host's journal
// records (off by default: every command adds entries, and the crash-property entry holds the
// request's whole source, so a recording journal grows with N squared and exhausts memory at
// 100,000 lines); crash_handler, whether a crash handler is registered, which makes each run
// annotate the manager's crash annotation instead of the host's crash-report properties.
// Each packet run writes the request's source into one or the other, so that part of the time
// per command grows with the length of the whole line.
//
// Run with `make bench`, or from the default (RelWithDebInfo) build:
// build/default/bench/tzk_bench --benchmark_filter=commands:10000/ for one size.

#include <atomic>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include "PromptFunction.hpp"
#include "foundation/msg_svc/exchange/Routing.hpp"
#include "nvutil/cmddistributor/IIPEnqueueMessage.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzkhost/testing/Events.hpp"
#include "tzkhost/testing/Execution.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Replies.hpp"

namespace {

using namespace tzk;
namespace exchange = foundation::msg_svc::exchange;
using nvutil::cmddistributor::EvalIIP;
using nvutil::cmddistributor::IIPEnqueueMessage;

WylID const context(9);

std::u16string pastedText(size_t commands) {
    std::u16string text;
    text.reserve(commands * 6);
    for (size_t i = 0; i < commands; ++i) text += u"x=1;\n";
    return text;
}

IIPEnqueueMessage commandLine(uint64_t request, std::u16string const& text) {
    IIPEnqueueMessage::Fields f;
    f.iip = boost::make_shared<EvalIIP const>(text, TzkStreamID{0}, "user eval");
    f.id = IDType(request, 0);
    f.wylid = context;
    f.mode = WhenToDequeue::DEQUEUE_AT_PROMPT;
    // No time-out: a maximum run time of 0 would interrupt the line at once.
    f.maxRunTime = std::chrono::milliseconds(-1);
    return IIPEnqueueMessage(std::move(f));
}

void BM_CommandLineChain(benchmark::State& state) {
    size_t const commands = static_cast<size_t>(state.range(0));
    std::u16string const text = pastedText(commands);
    bool const journal = state.range(1) != 0;
    bool const crashHandler = state.range(2) != 0;

    tzkhost::testing::reset();
    nvutil::vm::VirtualMachineScope vm(context, BvnID(1));
    auto const manager = DefaultTzk::create(context, BvnID(1));
    InterpreterEvalFunction const evaluate = tzktest::promptFunction(manager);

    std::atomic<size_t> replies{0};
    std::atomic<size_t> failed{0};
    uint64_t request = 0;
    size_t dequeues = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The stand-in host records every reply, journal entry and evaluation: start each
        // iteration from an empty record.
        tzkhost::testing::reset();
        tzkhost::testing::Journal::setRecording(journal);
        tzkhost::testing::setReplyRecording(false);
        tzkhost::testing::setPublicationRecording(false);
        tzkhost::testing::setCrashHandlerRegistered(crashHandler);
        replies = 0;
        tzkhost::testing::setReplyObserver([&replies, &failed](auto const&, auto const& sent) {
            auto const* reply = dynamic_cast<nvutil::cmddistributor::IIPReply const*>(sent.get());
            auto const result = reply ? reply->getResult() : nullptr;
            if (!result || result->getStatus() != 0 || result->getError()) ++failed;
            ++replies;
        });
        ++request;
        auto message = commandLine(request, text);
        state.ResumeTiming();

        DefaultTzk::deliver(exchange::Routing(exchange::Address("bench"), request),
                            std::move(message));
        while (replies.load() == 0) {
            manager->dequeue(boost::none, nvutil::cmddistributor::TZK_STREAM_ANY, evaluate);
            ++dequeues;
        }
        if (failed.load() != 0) {
            state.SkipWithError("the command line was not answered with a result without error");
            break;
        }
    }
    tzkhost::testing::setReplyObserver({});
    manager->shutdown();

    auto const total = static_cast<double>(state.iterations() * commands);
    state.SetItemsProcessed(static_cast<int64_t>(total));
    state.counters["per_command"] =
        benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["dequeues_per_command"] = static_cast<double>(dequeues) / total;
}

BENCHMARK(BM_CommandLineChain)
    ->ArgNames({"commands", "journal", "crash_handler"})
    ->ArgsProduct({{10, 1000, 10000, 100000}, {0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
