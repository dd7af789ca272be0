// libFuzzer target for the delivery path: delivery, enqueue, coalescing, cancellation, the
// dequeue points and shutdown of one queue manager, driven by the input.
//
// Input: a script of steps read with FuzzedDataProvider, then the end of the run.
//   setup      whether the debugger is active, whether a missing coalescer is fatal (else the
//              unregistered coalescer name "c" is used too)
//   steps      (at most 48) deliver a fuzzed enqueue message (plugin type among the registered
//              ones, an unknown one or none, and apart from it a packet of any kind: a command
//              line, an evaluation with a code type, a function call or a packaged task;
//              command text from a table or fuzzed; mode, also
//              out of range; context, also unknown; dynamic name, group names, coalescer name
//              and data, window sizes, maximum run time, capabilities and flags), cancel an
//              earlier request (queued or running), run a dequeue point (the prompt, or a mode
//              with an optional maximum), run an earlier request now, drop queued packets
//              (a stream's, all but the bootstrap ones, a plugin type's, a flush with a
//              status), or shut the manager down
//   the end    every dequeue point, round after round, until the queue is empty (or for a
//              bounded number of rounds); then the manager is shut down and the context ends
// A packaged task may itself reach a dequeue point, cancel a request or poll for an interrupt
// while it runs. Coalescers decide from the data of both packets.
//
// Properties, checked after every step and at the end:
//   - a request is answered at most once, a refused one (deliver threw) never, and every answer
//     names its own packet;
//   - each mode's count is the number of queued entries of that mode, each name's count the
//     number of queued entries of that name, nothing is left on the execution stack, and no
//     interrupt request is left raised once nothing runs;
//   - at the end every request is answered exactly once or refused once, except those still
//     queued when the manager was shut down, which get no answer.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/make_shared.hpp>

#include "DefaultTzkTestAccess.hpp"
#include "FuzzSupport.hpp"
#include "PromptFunction.hpp"
#include "Tolvarind/System.hpp"
#include "foundation/cppmicroservices/Framework.hpp"
#include "foundation/text/Utf.hpp"
#include "interpreter/Workspace.hpp"
#include "nvutil/cmddistributor/IIPCoalescer.hpp"
#include "nvutil/cmddistributor/IIPEnqueueMessage.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "nvutil/cmddistributor/IIPStateEvent.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzkhost/testing/FunctionCallComponent.hpp"
#include "tzkhost/testing/HostKnobs.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"
#include "tzkhost/testing/Replies.hpp"
#include "ut/InterruptMode.hpp"
#include "ut/InterruptState.hpp"

namespace {

using namespace tzk;
namespace exchange = foundation::msg_svc::exchange;
namespace cd = nvutil::cmddistributor;

constexpr WylID context{41};
constexpr WylID unknownContext{42};
constexpr size_t maxSteps = 48;

void check(bool ok, char const* what) {
    if (!ok) fuzzsupport::fail("Delivery", what);
}

// DELIVERY_FUZZ_TRACE=1 in the environment prints each step, to read what a found input does.
bool const tracing = std::getenv("DELIVERY_FUZZ_TRACE") != nullptr;

__attribute__((format(printf, 1, 2))) void trace(char const* format, ...) {
    if (!tracing) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

struct ByteData : cd::CoalesceableData {
    explicit ByteData(uint8_t v) : value(v) {}
    uint8_t value;
};

// Decides from both packets' data, so every decision (also the unknown value 4) is reachable.
class ByteCoalescer : public cd::IIPCoalescer {
  public:
    int32_t decide(std::shared_ptr<cd::CoalesceableData> newer,
                   std::shared_ptr<cd::CoalesceableData> older) override {
        return (valueOf(newer) + 3 * valueOf(older)) % 5;
    }

  private:
    static int valueOf(std::shared_ptr<cd::CoalesceableData> const& data) {
        auto const* byte = dynamic_cast<ByteData const*>(data.get());
        return byte ? byte->value : 0;
    }
};

char16_t const* const commandTexts[] = {
    u"x = 1",
    u"x = 1\ny = x + 1\n",
    u"disp(1)\ndisp(2)\ndisp(3)",
    u"error('fuzz:failed', 'failed')",
    u"x = 1;\n\nerror('fuzz:second', 'second')\ny = 2",
    u"1 +",
    u"for i = 1:2",
    u"for i = 1:3\n  x = i;\nend",
    u"pause(0)",
    u"",
    u"\n\n",
    u"return",
    u"y = undefinedName",
    u"a = 1\r\nb = 2",
    u"x = (1",
};
char16_t const* const names[] = {u"", u"", u"n", u"m"};
char const* const groups[] = {"g", "h", ""};
char const* const pluginTypes[] = {"user eval", "nonwyl internal eval", "packaged_task, no wyl",
                                   "feval", "no such type"};

class Run {
  public:
    explicit Run(FuzzedDataProvider& in) : in_(in) {}

    void operator()() {
        tzkhost::testing::reset();
        tzkhost::testing::Interpreter::captureOutput(true);
        tzkhost::testing::Journal::setRecording(false);
        debugger_ = in_.ConsumeBool();
        tzkhost::testing::Interpreter::setDebuggerActive(context, debugger_);
        missingCoalescer_ = in_.ConsumeBool();
        tzkhost::testing::setDiagTerminate(!missingCoalescer_);
        auto bundle = foundation::cppmicroservices::getFramework()->GetBundleContext();
        for (char const* tag : {"a", "b"})
            bundle.RegisterService<cd::IIPCoalescer>(std::make_shared<ByteCoalescer>(),
                                                     {{"eventTag", tag}});
        requester_ = nvutil::eventmgr::createRemoteEventMgr("requester");
        // Function calls run as a host module runs them, under "feval".
        nvutil::ScopedFactoryRegistration const functionCalls =
            tzkhost::testing::registerFunctionCallComponent();

        auto vm = std::make_unique<nvutil::vm::VirtualMachineScope>(context, BvnID(1));
        tzk_ = std::static_pointer_cast<DefaultTzk>(Tzk::create(context));
        for (size_t step = 0; step < maxSteps && in_.remaining_bytes() > 0 && !stopped_; ++step) {
            switch (in_.ConsumeIntegralInRange(0, 11)) {
                case 0:
                case 1:
                case 2:
                case 3:
                    deliver();
                    break;
                case 4:
                case 5:
                    cancel();
                    break;
                case 6:
                case 7:
                    dequeueAtPrompt();
                    break;
                case 8:
                    dequeueMode();
                    break;
                case 9:
                    if (in_.ConsumeIntegralInRange(0, 3) == 0) shutdown();
                    break;
                case 10:
                    runNow();
                    break;
                case 11:
                    drop();
                    break;
            }
            checkAnswers(false);
            checkCounts();
        }
        if (!stopped_) drain();
        if (!stopped_) shutdown();
        checkCounts();
        std::weak_ptr<DefaultTzk> const manager = tzk_;
        vm.reset();
        tzk_.reset();
        checkAnswers(true);
        check(manager.expired(), "the manager outlives its context");
        // The host's recorded state goes with the run, so that a run that frees what it made
        // does not look like a leak to the fuzzer.
        tzkhost::testing::reset();
    }

  private:
    uint64_t pickRequest() {
        if (next_ == 1) return 1;
        return in_.ConsumeIntegralInRange<uint64_t>(1, next_);  // next_: not delivered yet
    }

    cd::IIPEnqueueMessage::Fields fields(uint64_t request) {
        cd::IIPEnqueueMessage::Fields f;
        auto const stream = TzkStreamID{in_.ConsumeIntegralInRange<uint32_t>(0, 1)};
        size_t const type = in_.ConsumeIntegralInRange<size_t>(0, std::size(pluginTypes));
        if (type < std::size(pluginTypes)) f.iip = packet(pluginTypes[type], stream);
        f.id = IDType(request, in_.ConsumeIntegralInRange<uint64_t>(0, 2));
        f.wylid = in_.ConsumeIntegralInRange(0, 15) == 0 ? unknownContext : context;
        f.mode = static_cast<WhenToDequeue>(in_.ConsumeIntegralInRange<uint32_t>(0, 9));
        f.dynamicName = names[in_.ConsumeIntegralInRange<size_t>(0, std::size(names) - 1)];
        f.capabilities = capabilities::CapabilityList::fromBits(in_.ConsumeIntegral<uint8_t>());
        if (in_.ConsumeBool()) f.eventMgr = requester_;
        f.okToFlushSparingly = in_.ConsumeBool();
        switch (in_.ConsumeIntegralInRange(0, 3)) {
            case 1:
                f.coalescerName = u"a";
                break;
            case 2:
                f.coalescerName = u"b";
                break;
            case 3:
                if (missingCoalescer_) f.coalescerName = u"c";
                break;
        }
        if (in_.ConsumeBool())
            f.coalesceableData = std::make_shared<ByteData>(in_.ConsumeIntegral<uint8_t>());
        f.suppressDebugControlOutput = in_.ConsumeBool();
        if (in_.ConsumeBool()) f.commandWindowRowSize = in_.ConsumeIntegral<uint16_t>();
        if (in_.ConsumeBool()) f.commandWindowColSize = in_.ConsumeIntegral<uint16_t>();
        f.allowAutoCancel = in_.ConsumeBool();
        for (size_t n = in_.ConsumeIntegralInRange<size_t>(0, 2); n > 0; --n)
            f.groupNames.push_back(
                groups[in_.ConsumeIntegralInRange<size_t>(0, std::size(groups) - 1)]);
        static constexpr int64_t runTimes[] = {-1, -1, 0, 1, 60000};
        f.maxRunTime = std::chrono::milliseconds(
            runTimes[in_.ConsumeIntegralInRange<size_t>(0, std::size(runTimes) - 1)]);
        return f;
    }

    // A packet of any kind under pluginType: the type is only the requester's text, and need
    // not be one that runs this kind.
    boost::shared_ptr<cd::IIP const> packet(std::string const& pluginType, TzkStreamID stream) {
        switch (in_.ConsumeIntegralInRange(0, 3)) {
            case 0:
                return cd::PackagedTaskIIP::make(task(in_.ConsumeIntegral<uint8_t>()), pluginType);
            case 1: {
                int32_t const codeType = in_.ConsumeIntegralInRange<int32_t>(0, 3);
                boost::shared_ptr<ICustomWorkspace> workspace;
                if (in_.ConsumeBool())
                    workspace = boost::make_shared<interpreter::OwnedCustomWorkspace>();
                return boost::make_shared<cd::EvalIIP const>(commandText(), codeType, workspace,
                                                             stream, pluginType);
            }
            case 2:
                return boost::make_shared<cd::FEvalIIP const>(u"sum", 1, stream, pluginType);
            default:
                return boost::make_shared<cd::EvalIIP const>(commandText(), stream, pluginType);
        }
    }

    // A command text from the table, or a short fuzzed one over characters that never make a
    // keyword or a long-running expression.
    std::u16string commandText() {
        size_t const pick = in_.ConsumeIntegralInRange<size_t>(0, std::size(commandTexts));
        if (pick < std::size(commandTexts)) return commandTexts[pick];
        static constexpr char16_t alphabet[] = u"x1+;=\n() ,'\r";
        std::u16string text;
        for (size_t n = in_.ConsumeIntegralInRange<size_t>(0, 12); n > 0; --n)
            text.push_back(
                alphabet[in_.ConsumeIntegralInRange<size_t>(0, std::size(alphabet) - 2)]);
        return text;
    }

    cd::PackagedTaskIIP::Function task(uint8_t kind) {
        DefaultTzk* const tzk = tzk_.get();
        uint64_t const other = pickRequest();
        bool const ifRunning = in_.ConsumeBool();
        auto const mode = static_cast<WhenToDequeue>(in_.ConsumeIntegralInRange<uint32_t>(0, 7));
        trace("  task %d: other=%llu ifRunning=%d mode=%u\n", kind % 6, (unsigned long long)other,
              int(ifRunning), unsigned(mode));
        switch (kind % 6) {
            case 0:
                return [] { return boost::any(1); };
            case 1:
                return []() -> boost::any { throw std::runtime_error("the task failed"); };
            case 2:
                // A dequeue point reached inside the task's run.
                return [tzk, mode] {
                    tzk->dequeue(mode, boost::optional<size_t>(1));
                    return boost::any();
                };
            case 3:
                return [tzk] {
                    tzk->dequeue(boost::none, cd::TZK_STREAM_ANY, InterpreterEvalFunction());
                    return boost::any();
                };
            case 4:
                return [other, ifRunning] {
                    for (uint64_t half = 0; half <= 2; ++half)
                        DefaultTzk::cancel_deliver(IDType(other, half), ifRunning);
                    return boost::any();
                };
            default:
                return [] {
                    utInterruptState::ThrowIfInterruptPending(utGetInterruptStateData());
                    return boost::any(2);
                };
        }
    }

    void deliver() {
        uint64_t const request = next_++;
        auto f = fields(request);
        ids_[request] = f.id;
        trace(
            "deliver %llu.%llu \"%s\" type=%s mode=%u name=%s coalescer=%s data=%d groups=%zu "
            "run=%lld\n",
            (unsigned long long)request, (unsigned long long)f.id.second,
            f.iip ? foundation::text::utf16ToUtf8(f.iip->getIIPSource()).c_str() : "",
            f.iip ? f.iip->getPluginType().c_str() : "(none)", unsigned(f.mode),
            foundation::text::utf16ToUtf8(f.dynamicName).c_str(),
            foundation::text::utf16ToUtf8(f.coalescerName).c_str(),
            f.coalesceableData ? int(static_cast<ByteData&>(*f.coalesceableData).value) : -1,
            f.groupNames.size(), (long long)f.maxRunTime.count());
        try {
            auto const reply =
                DefaultTzk::deliver(exchange::Routing(exchange::Address("fuzz"), request),
                                    cd::IIPEnqueueMessage(std::move(f)));
            check(reply && reply->isDeferred(), "a delivery is answered at once");
        } catch (std::exception const& e) {
            trace("  refused: %s\n", e.what());
            refused_.insert(request);
        }
    }

    void cancel() {
        uint64_t const request = pickRequest();
        auto const it = ids_.find(request);
        IDType const id = it != ids_.end() ? it->second : IDType(request, 0);
        check(DefaultTzk::cancel_deliver(id, in_.ConsumeBool()) != nullptr,
              "a cancel gets no reply");
    }

    // The run-now request of an earlier request, queued or not, as the command distributor
    // makes it; it runs as a dequeue point does.
    void runNow() {
        uint64_t const request = pickRequest();
        auto const it = ids_.find(request);
        IDType const id = it != ids_.end() ? it->second : IDType(request, 0);
        trace("run now %llu.%llu\n", (unsigned long long)id.first, (unsigned long long)id.second);
        atDequeuePoint([&] { tzk_->executeNow(id); });
    }

    // The manager's own ways of dropping queued packets; a packet dropped without an answer of
    // the operation's answers as it ends.
    void drop() {
        switch (in_.ConsumeIntegralInRange(0, 3)) {
            case 0: {
                auto const stream = in_.ConsumeIntegralInRange<uint32_t>(0, 2);
                trace("remove the packets of stream %u\n", stream);
                tzk_->removeStreamPackets(stream == 2 ? cd::TZK_STREAM_ANY : TzkStreamID{stream});
                break;
            }
            case 1:
                trace("cancel all but the bootstrap packets\n");
                tzk_->cancelAllExceptBootstrap();
                break;
            case 2: {
                char const* const type =
                    pluginTypes[in_.ConsumeIntegralInRange<size_t>(0, std::size(pluginTypes) - 1)];
                trace("cancel all of plugin type %s\n", type);
                DefaultTzk::cancelAll(type);
                break;
            }
            default: {
                auto const status = inExecutionStatus(in_.ConsumeIntegralInRange<int>(0, 4));
                trace("flush the queue with status %d\n", int(status));
                tzk_->flushQueued(status);
                break;
            }
        }
    }

    // A dequeue point as the host's loop reaches it: an interrupt that leaves it as the
    // interpreter's interrupt exception (one that escaped a packet's run) ends it, and the loop
    // goes on.
    template <class Dequeue>
    void atDequeuePoint(Dequeue dequeue) {
        try {
            dequeue();
        } catch (Tolvarind::System::InterruptException const&) {
            trace("  interrupted\n");
        }
    }

    void dequeueAtPrompt() {
        auto const stream = in_.ConsumeIntegralInRange<uint32_t>(0, 2);
        trace("dequeue at the prompt, stream %u\n", stream);
        atDequeuePoint([&] {
            tzk_->dequeue(boost::none, stream == 2 ? cd::TZK_STREAM_ANY : TzkStreamID{stream},
                          tzktest::promptFunction(tzk_));
        });
    }

    void dequeueMode() {
        auto const mode = static_cast<WhenToDequeue>(in_.ConsumeIntegralInRange<uint32_t>(0, 7));
        boost::optional<size_t> most;
        if (in_.ConsumeBool()) most = in_.ConsumeIntegralInRange<size_t>(0, 3);
        trace("dequeue mode %u at most %d\n", unsigned(mode), most ? int(*most) : -1);
        atDequeuePoint([&] { tzk_->dequeue(mode, most); });
    }

    void shutdown() {
        trace("shutdown\n");
        for (auto const& entry : DefaultTzkTestAccess::queuedEntries(*tzk_))
            queuedAtShutdown_.insert(entry.second);
        tzk_->shutdown();
        stopped_ = true;
    }

    // Every dequeue point, round after round, until the queue is empty. A round may leave the
    // count as it was and still make progress (a command line's next command takes the place of
    // the one that ran), so the rounds are bounded rather than stopped when nothing changes;
    // what no dequeue point takes (a command line queued for idle time) stays.
    void drain() {
        trace("drain\n");
        for (int round = 0; round < 16 && tzk_->getTotalPacketCount() != 0; ++round) {
            trace("  round %d, %llu queued\n", round,
                  static_cast<unsigned long long>(tzk_->getTotalPacketCount()));
            atDequeuePoint([&] {
                tzk_->dequeue(boost::none, cd::TZK_STREAM_ANY, tzktest::promptFunction(tzk_));
            });
            for (uint32_t mode = 0; mode < 8; ++mode)
                atDequeuePoint(
                    [&] { tzk_->dequeue(static_cast<WhenToDequeue>(mode), boost::none); });
            checkAnswers(false);
            checkCounts();
        }
    }

    void checkCounts() {
        check(DefaultTzkTestAccess::executingCount(*tzk_) == 0, "a packet is left executing");
        // A time-out that fires as its packet ends must not leave its interrupt behind for the
        // next dequeue point.
        check(!utGetInterruptStateData()->pending.load(), "an interrupt request is left raised");
        auto const entries = DefaultTzkTestAccess::queuedEntries(*tzk_);
        for (uint32_t mode = 0; mode < 8; ++mode) {
            size_t queued = 0;
            for (auto const& entry : entries) queued += entry.first == mode;
            check(tzk_->getPacketTypeCount(static_cast<WhenToDequeue>(mode)) == queued,
                  "a mode's count differs from its queued entries");
        }
        // The names of queued entries are not visible here; their number is.
        if (entries.empty()) {
            check(tzk_->getTotalPacketCount() == 0, "counts left with an empty queue");
            check(DefaultTzkTestAccess::namedEntries(*tzk_) == 0,
                  "a name's count left with an empty queue");
            check(!tzk_->hasPacketsWithName({u"n", u"m"}),
                  "named packets reported with an empty queue");
        }
    }

    void checkAnswers(bool atEnd) {
        std::map<uint64_t, size_t> answers;
        size_t seen = 0;
        for (auto const& sent : tzkhost::testing::sentReplies()) {
            uint64_t const request = sent.routing.getRequestNumber();
            ++answers[request];

            auto const it = ids_.find(request);
            check(it != ids_.end(), "an answer to a request never made");
            auto const* reply = dynamic_cast<cd::IIPReply const*>(sent.reply.get());
            check(reply != nullptr, "an answer that is no packet reply");
            if (++seen > traced_) {
                traced_ = seen;
                auto const* event = reply->getEvent().get();
                trace("answer to %llu: %s %d\n", (unsigned long long)request,
                      reply->getResult() ? "result"
                      : event            ? typeid(*event).name()
                                         : "nothing",
                      reply->getResult() ? reply->getResult()->getStatus() : -1);
            }
            if (auto const& result = reply->getResult()) {
                check(result->getID() == it->second, "a result names another packet");
            } else {
                auto const* event = dynamic_cast<cd::IIPStateEvent const*>(reply->getEvent().get());
                check(event != nullptr, "an answer without result or state event");
                check(event->getID() == it->second, "a state event names another packet");
            }
        }
        for (auto const& [request, count] : answers) {
            check(count == 1, "a request is answered twice");
            check(refused_.count(request) == 0, "a refused request is answered");
        }
        if (!atEnd) return;
        for (uint64_t request = 1; request < next_; ++request) {
            if (refused_.count(request) != 0 || answers.count(request) != 0) continue;
            check(queuedAtShutdown_.count(request) != 0, "a request is never answered");
        }
    }

    FuzzedDataProvider& in_;
    bool debugger_ = false;
    bool missingCoalescer_ = false;
    bool stopped_ = false;
    uint64_t next_ = 1;
    boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> requester_;
    std::shared_ptr<DefaultTzk> tzk_;
    std::map<uint64_t, IDType> ids_;
    std::set<uint64_t> refused_;
    std::set<uint64_t> queuedAtShutdown_;
    size_t traced_ = 0;  // the answers traced so far
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Run run(in);
    run();
    return 0;
}
