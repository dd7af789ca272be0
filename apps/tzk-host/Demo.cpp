#include "Demo.hpp"

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include <boost/any.hpp>

#include "arrays/Array.hpp"
#include "foundation/text/Utf.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "services/WorkspaceWorkProcs.hpp"
#include "ut/InterruptMode.hpp"
#include "ut/InterruptState.hpp"

namespace tzkhost::sample {

namespace cmd = nvutil::cmddistributor;

namespace {

// The values of a call's outputs: numbers in brackets, text in quotes.
std::string outputsText(std::vector<arrays::ArrayData> const& outputs) {
    std::string text;
    for (auto const& out : outputs) {
        if (!text.empty()) text += ", ";
        if (out.kind == arrays::ArrayKind::Double) {
            text += "[";
            for (size_t i = 0; i < out.numbers.size(); ++i) {
                char number[32];
                std::snprintf(number, sizeof number, i == 0 ? "%g" : " %g", out.numbers[i]);
                text += number;
            }
            text += "]";
        } else {
            text += "'" + foundation::text::utf16ToUtf8(out.text) + "'";
        }
    }
    return text.empty() ? "none" : text;
}

// What a requester makes of the answer to one of its requests.
std::string answerText(SampleHost::Reply const& answer) {
    auto const result = answer->getResult();
    if (!result) return "discarded";
    if (auto const* task = dynamic_cast<cmd::PackagedTaskResult const*>(result.get())) {
        if (task->getError()) {
            return "failed with status " + std::to_string(task->getStatus()) + ": " +
                   task->getError()->getMessage();
        }
        if (auto const* value = boost::any_cast<long>(&task->getValue()))
            return "result " + std::to_string(*value);
    }
    if (auto const* call = dynamic_cast<cmd::FEvalResult const*>(result.get())) {
        if (!call->getError()) return "outputs " + outputsText(call->getOutputs());
    }
    if (result->getError()) {
        return "failed with status " + std::to_string(result->getStatus()) + ": " +
               result->getError()->getMessage();
    }
    return "status " + std::to_string(result->getStatus());
}

// The execution status of the answer to a task; -1 when there is no result.
int statusOf(SampleHost::Reply const& answer) {
    auto const result = answer->getResult();
    return result ? static_cast<int>(result->getStatus()) : -1;
}

void commandLines(Console& console) {
    std::printf("-- command lines at the prompt --\n");
    for (char const* line : {
             "x = 3",
             "y = x * 2 + 1;",
             "disp(y)",
             "for k = 1:3",
             "  disp(k * y)",
             "end",
             "a = 1, b = a + 1, c = b * 10",
             "p = 1, error('demo:stop', 'this command stops the line'), q = 2",
             "disp(p), disp(exist_not)",
             "z = (1 + 2",
         }) {
        console.typed(line);
    }
}

// A command that enters the debugger: the lines typed at the debug prompt run in the nested
// loop and write to the command window; the loop's start and end are announced.
void debugLoop(Console& console) {
    std::printf("\n-- a nested debug loop --\n");
    console.debugInput({"w", "w = 5", "dbcont"});
    console.typed("w = 2, keyboard, disp(w * 10)");
}

// Requesters on two threads deliver native tasks while the interpreter waits at the prompt.
void backgroundTasks(SampleHost& host) {
    std::printf("\n-- native tasks delivered from other threads --\n");
    std::vector<std::thread> requesters;
    std::mutex printing;
    for (char const* name : {"A", "B"}) {
        requesters.emplace_back([&host, &printing, name] {
            std::vector<std::pair<long, uint64_t>> asked;
            for (long n = 2; n <= 4; ++n) {
                long const base = name[0] == 'A' ? n : 10 * n;
                asked.emplace_back(
                    base, host.deliverTask([base] { return boost::any(base * base); }, noTimeLimit,
                                           u"square"));
            }
            for (auto const& [base, request] : asked) {
                std::string const text = answerText(host.waitForReply(request));
                std::lock_guard lock(printing);
                std::printf("requester %s: square of %ld -> %s\n", name, base, text.c_str());
            }
        });
    }
    for (auto& t : requesters) t.join();
}

// A requester on another thread calls functions, by name and through a function handle, with
// argument arrays, and prints their outputs.
void functionCalls(SampleHost& host) {
    std::printf("\n-- function calls with argument arrays from another thread --\n");
    using arrays::ArrayData;
    std::thread([&host] {
        auto const arraysOf = [](std::vector<ArrayData> values) {
            std::vector<vxArray const*> arrays;
            for (auto& v : values) arrays.push_back(matrix::createArray(std::move(v)));
            return arrays;
        };
        struct Call {
            char const* shown;
            cmd::FEvalIIP::Call call;
        };
        for (Call const& c : {
                 Call{"sum([1 2 3 4])",
                      {std::string("sum"), 1, arraysOf({ArrayData::row({1, 2, 3, 4})})}},
                 Call{"numel('queue')",
                      {std::string("numel"), 1, arraysOf({ArrayData::chars(u"queue")})}},
                 Call{"@prod([2 3 4])",
                      {std::make_shared<nuvrakdata::Array>(ArrayData::handle(u"prod")), 1,
                       arraysOf({ArrayData::row({2, 3, 4})})}},
                 Call{"sum('x')", {std::string("sum"), 1, arraysOf({ArrayData::chars(u"x")})}},
             }) {
            uint64_t const request = host.deliverCall(c.call);
            std::printf("requester C: %s -> %s\n", c.shown,
                        answerText(host.waitForReply(request)).c_str());
        }
    }).join();
}

void cancellations(SampleHost& host, EventsView& events) {
    std::printf("\n-- a task cancelled while queued --\n");
    events.showStates(true);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> running;
    uint64_t const blocker = host.deliverTask(
        [released, &running] {
            running.set_value();
            released.wait();
            return boost::any(long{1});
        },
        noTimeLimit, u"blocker");
    running.get_future().wait();
    uint64_t const victim =
        host.deliverTask([] { return boost::any(long{2}); }, noTimeLimit, u"victim");
    std::printf("cancel of queued task %llu: status %d\n", static_cast<unsigned long long>(victim),
                host.cancel(victim, false));
    std::printf("its requester gets: %s\n", answerText(host.waitForReply(victim)).c_str());
    release.set_value();
    std::printf("the running task gets: %s\n", answerText(host.waitForReply(blocker)).c_str());

    std::printf("\n-- a task cancelled while running, by its time-out --\n");
    std::chrono::milliseconds const timeOut(100);
    uint64_t const slow = host.deliverTask(
        [] {
            // Native code polls for an interrupt; the time-out interrupts it.
            for (int i = 0; i < 500; ++i) {
                utInterruptState::ThrowIfInterruptPending(utGetInterruptStateData());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return boost::any(long{3});
        },
        timeOut, u"slow");
    // The library answers an interrupted task with its interrupt error; that the interrupt came
    // from the time-out, the requester knows: it armed it and cancelled nothing itself.
    SampleHost::Reply const answer = host.waitForReply(slow);
    if (statusOf(answer) == 4) {
        std::printf("its requester gets: status 4, stopped by its time-out of %lld ms\n",
                    static_cast<long long>(timeOut.count()));
    } else {
        std::printf("its requester gets: %s\n", answerText(answer).c_str());
    }
    events.showStates(false);
}

// Lines pasted into the command window arrive as one command line of several commands: the
// queue runs them as a chain, each command put back at the front of the queue after the one
// before, and answers once.
void pastedLines(Console& console, EventsView& events) {
    std::printf("\n-- two lines pasted at once: one request, a chain of two commands --\n");
    events.showStates(true);
    console.pasted({"m = 6", "n = m * 7"});
    events.showStates(false);
}

// While a command pauses, pause and pending-events work from another thread runs; at idle the
// host's loop runs a pending-events task as one user event.
void pauseWork(SampleHost& host) {
    using tzk::WhenToDequeue;
    std::printf("\n-- work that runs while a command pauses --\n");
    uint64_t const line = host.deliverLine(u"disp('pausing'), pause(1), disp('resumed')\n");
    host.waitUntilPausing();
    std::thread requester([&host] {
        uint64_t const atPause = host.deliverEventTask([] { return boost::any(long{21}); },
                                                       WhenToDequeue::DEQUEUE_AT_PAUSE, u"pause");
        uint64_t const atEvents = host.deliverEventTask([] { return boost::any(long{42}); },
                                                        WhenToDequeue::DEQUEUE_AT_PPE, u"events");
        std::printf("pause work: %s\n", answerText(host.waitForReply(atPause)).c_str());
        std::printf("pending-events work: %s\n", answerText(host.waitForReply(atEvents)).c_str());
        std::fflush(stdout);
    });
    requester.join();
    host.waitForReply(line);
    host.waitUntilIdle();
    uint64_t const event = host.deliverEventTask([] { return boost::any(long{7}); },
                                                 WhenToDequeue::DEQUEUE_AT_PPE, u"user event");
    std::printf("a user event at idle: %s\n", answerText(host.waitForReply(event)).c_str());
}

// A component's work procedure: registered on the interpreter thread, it is called step after
// step in the library's time slices, while a command pauses and while the prompt is idle, and
// after its last step at the idle prompt it removes itself.
struct Ticker {
    SampleHost* host = nullptr;
    std::atomic<bool> afterPause{false};  // set by the demo once the pausing command is done
    int pauseSteps = 0;                   // interpreter thread only
    int idleSteps = 0;                    // interpreter thread only
    std::promise<void> removed;
};

constexpr int idleStepsToRun = 20;

void tick(void* data) {
    auto& ticker = *static_cast<Ticker*>(data);
    if (ticker.host->isPausing()) {
        ++ticker.pauseSteps;
    } else if (ticker.afterPause && ++ticker.idleSteps == idleStepsToRun) {
        services::detail::removeWorkProc(&tick, data);
        ticker.removed.set_value();
    }
}

void workProcedure(SampleHost& host) {
    std::printf("\n-- a work procedure --\n");
    Ticker ticker;
    ticker.host = &host;
    uint64_t const registration = host.deliverTask(
        [&ticker] { return boost::any(long{services::detail::addWorkProc(&tick, &ticker)}); },
        noTimeLimit, u"register work procedure");
    std::printf("registered: %s\n", answerText(host.waitForReply(registration)).c_str());
    uint64_t const line = host.deliverLine(u"disp('pausing'), pause(0.5), disp('resumed')\n");
    host.waitForReply(line);
    ticker.afterPause = true;
    ticker.removed.get_future().wait();
    host.waitUntilIdle();
    std::printf("it ran while the command paused: %s\n", ticker.pauseSteps > 0 ? "yes" : "no");
    std::printf("it ran %d steps at the idle prompt and removed itself; the prompt is idle\n",
                ticker.idleSteps);
}

}  // namespace

int playBundledSession(SampleHost& host, Console& console, EventsView& events) {
    commandLines(console);
    debugLoop(console);
    backgroundTasks(host);
    functionCalls(host);
    cancellations(host, events);
    pauseWork(host);
    workProcedure(host);
    pastedLines(console, events);
    return 0;
}

}  // namespace tzkhost::sample
