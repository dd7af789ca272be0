// The host's registry of work procedures: while at least one is registered, one packet queued
// for the pause point calls them in time-limited passes, and the next packet is queued once
// the one that ran is gone.
#include "tzk/WorkProcs.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <boost/make_shared.hpp>

#include "common/Log.hpp"
#include "foundation/core/util/ScopeGuard.hpp"
#include "hooks/WorkProcContainer.hpp"
#include "hooks/WorkProcs.hpp"
#include "nvutil/bvn/Factory.hpp"
#include "nvutil/bvn/Future.hpp"
#include "nvutil/contextmgr/ContextRegistry.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "queue/DefaultTzk.hpp"
#include "services/Modes.hpp"
#include "services/WorkspaceWorkProcs.hpp"
#include "services/io/NVSink.hpp"
#include "ut/InterruptMode.hpp"

namespace tzk {

namespace {

using Clock = std::chrono::steady_clock;
using nvutil::contextmgr::ContextRegistry;
using WhenToDequeue::DEQUEUE_AT_PAUSE;
using WhenToDequeue::DEQUEUE_AT_PPE;
using WhenToDequeue::DEQUEUE_AT_PROMPT;

constexpr char noManager[] = "work procs requires an active tzk.";
// The origin given to the packets and requests made here.
constexpr char sourceLabel[] = "WorkProcs";
// A run yields to queued work once more packets than this wait.
constexpr uint64_t mostWaitingPackets = 10;

// What a work-procedure packet's re-arm guard learns of the packet's run. The run writes it on
// the interpreter thread; the guard reads it on whichever thread lets the packet go.
struct RunRecord {
    std::atomic<bool> ran{false};        // atomic, any thread
    std::atomic<std::thread::id> runOn;  // atomic, any thread
};

// Threads: the host adds and removes procedures on the interpreter thread and the packets run
// there, so the container and the flags have no lock; only the count of armed packets is
// touched by the re-arm guard on whatever thread lets a packet go.
struct WorkProcState {
    WorkProcContainer container;  // interpreter thread only
    bool executing = false;       // interpreter thread only: a run is under way
    bool arming = false;          // interpreter thread only: a packet is being queued
    std::atomic<int> armed{0};    // atomic, any thread: packets whose re-arm guard is alive
    std::function<Clock::time_point()> clock;  // interpreter thread only; empty: steady clock
};

// Never destroyed: a packet's guard may reach it while the library's statics go away.
WorkProcState& state() {
    static WorkProcState* const s = new WorkProcState;
    return *s;
}

// The container's storage is released when the library is unloaded.
struct ReleaseAtExit {
    ~ReleaseAtExit() { state().container.clear(); }
} const releaseAtExit;

Clock::time_point now() {
    auto const& clock = state().clock;
    return clock ? clock() : Clock::now();
}

[[noreturn]] void throwNoManager() {
    logRecord(workProcsLogger(), logLevel::misuse, noManager);
    throw std::logic_error(noManager);
}

void executeWorkProcs(RunRecord& record);

void rearmWorkProcExecution(RunRecord const& record);

// Queues one work-procedure packet on the current manager. std::logic_error without one; the
// packet made for it is then let go without ever being armed.
void enqueueWorkProcExecution() {
    WorkProcState& s = state();
    s.arming = true;
    foundation::core::util::scope_guard const armingDone([&s] { s.arming = false; });
    auto eventMgr = nvutil::eventmgr::createLocalEventMgr(ContextRegistry::getActiveBvnID());
    auto const record = std::make_shared<RunRecord>();
    auto const guard = std::make_shared<foundation::core::util::scope_guard>(
        [record] { rearmWorkProcExecution(*record); });
    s.armed.fetch_add(1);
    auto const errorSink =
        services::io::ActiveCmdWinSinkProxy::getInstance(nvutil::io::ERROR_STREAM, {});
    auto const outputSink =
        services::io::ActiveCmdWinSinkProxy::getInstance(nvutil::io::OUTPUT_STREAM, {});
    boost::shared_ptr<cmddistributor::IIP const> iip =
        boost::make_shared<cmddistributor::PackagedTaskIIP const>(
            boost::function<void()>([guard, record] { executeWorkProcs(*record); }), outputSink,
            errorSink, std::string("packaged_task"), sourceLabel);
    std::shared_ptr<DefaultTzk> const tzk = getCurrentDefaultTzk();
    if (!tzk) throwNoManager();
    tzk->enqueue(std::move(iip), IDType(), ContextRegistry::getWylID(), std::move(eventMgr),
                 DEQUEUE_AT_PAUSE, foundation::msg_svc::exchange::Routing(), std::u16string(),
                 ~capabilities::CapabilityList(), nullptr, false, std::u16string(), nullptr, false,
                 boost::none, boost::none, false, {}, std::chrono::milliseconds(-1), {});
}

// The re-arm guard's action, when the last holder of a work-procedure packet lets it go. Only a
// packet whose run took place queues the next one, and only on the thread it ran on (the
// interpreter's), never from inside another arming or run: a packet dropped unrun (no plugin
// for it, a shut-down manager, a cancel) would otherwise queue its successor from inside its
// own enqueue, again and again. Such a packet only stops counting as armed, so that the next
// added procedure arms the runner again.
void rearmWorkProcExecution(RunRecord const& record) {
    WorkProcState& s = state();
    s.armed.fetch_sub(1);
    if (!record.ran.load() || record.runOn.load() != std::this_thread::get_id()) return;
    if (s.arming || s.executing || s.container.empty()) return;
    enqueueWorkProcExecution();
}

// Asks the command distributor for one pump of the interpreter thread's window messages; nothing
// waits for it.
void requestMessagePump(boost::shared_ptr<services::system_events::PpeCondition> const& cond) {
    boost::function<void()> const pump = [cond] {
        if (cond) cond->dispatchPendingMessages();
    };
    try {
        auto const local = bvn::Factory::getCurrentLocalBVN();
        cmddistributor::submitAsyncTask(local ? local->getMachine() : nullptr, pump,
                                        cmddistributor::RunOptions(DEQUEUE_AT_PAUSE, boost::none),
                                        bvn::detail::createID(), sourceLabel);
    } catch (std::exception const&) {
        cmddistributor::submitAsyncTask(nvutil::contextmgr::BlessedWylID, pump,
                                        cmddistributor::RunOptions(DEQUEUE_AT_PAUSE, boost::none),
                                        bvn::detail::createID(), sourceLabel);
    }
}

// The time one run may take: 250 ms, 1 ms under an automation server, and no more than what is
// left of the sleep under way.
std::chrono::milliseconds runBudget(services::system_events::PpeCondition const* cond) {
    std::chrono::milliseconds budget(svIsRunningAutomationServer() ? 1 : 250);
    if (cond) {
        if (auto const remaining = cond->getRemainingSleepDuration()) {
            budget =
                std::min(budget, std::chrono::duration_cast<std::chrono::milliseconds>(*remaining));
        }
    }
    return budget;
}

void logRunEnd(DefaultTzk const& tzk) {
    if (!isLevelEnabled(workProcsLogger(), logLevel::progress)) return;
    logRecord(workProcsLogger(), logLevel::progress,
              " (workProcContainer.size())=", state().container.size(),
              " (tzkInstance->getTotalPacketCount())=", tzk.getTotalPacketCount(),
              " (tzkInstance->getPacketTypeCount( "
              "nvutil::cmddistributor::WhenToDequeue::DEQUEUE_AT_PROMPT))=",
              tzk.getPacketTypeCount(DEQUEUE_AT_PROMPT),
              " (tzkInstance->getPacketTypeCount( "
              "nvutil::cmddistributor::WhenToDequeue::DEQUEUE_AT_PPE))=",
              tzk.getPacketTypeCount(DEQUEUE_AT_PPE),
              " (tzkInstance->getPacketTypeCount( "
              "nvutil::cmddistributor::WhenToDequeue::DEQUEUE_AT_PAUSE))=",
              tzk.getPacketTypeCount(DEQUEUE_AT_PAUSE));
}

// The body of a work-procedure packet. Interpreter thread only. A nested call (a procedure that
// lets the interpreter run pause packets) returns at once.
void executeWorkProcs(RunRecord& record) {
    WorkProcState& s = state();
    if (s.container.empty() || s.executing) return;
    s.executing = true;
    foundation::core::util::scope_guard const runDone([&s] { s.executing = false; });
    record.runOn = std::this_thread::get_id();
    record.ran = true;
    std::shared_ptr<DefaultTzk> const tzk = getCurrentDefaultTzk();
    if (!tzk) throwNoManager();
    auto const cond = tzk->getPpeCondition();
    requestMessagePump(cond);
    utInterruptMode const interruptsOff(utInterruptMode::off);
    std::chrono::milliseconds const budget = runBudget(cond.get());
    if (budget <= std::chrono::milliseconds::zero()) return;
    TZK_LOG_SCOPE(workProcsLogger());
    Clock::time_point const deadline = now() + budget;
    // The budget and the waiting packets are looked at between passes only: a pass that has
    // started always completes.
    do {
        for (auto proc = s.container.next(std::nullopt); proc; proc = s.container.next(*proc)) {
            proc->execute();
        }
    } while (!s.container.empty() && tzk->getTotalPacketCount() <= mostWaitingPackets &&
             now() < deadline);
    logRunEnd(*tzk);
}

// The callbacks that the host calls on the interpreter thread; both always answer 0.
int addWorkProc(void (*fn)(void*), void* data) {
    // A null function could never be called: nothing to register.
    if (fn == nullptr) return 0;
    WorkProcState& s = state();
    WorkProc const proc{fn, data};
    bool const wasEmpty = s.container.empty();
    bool const inserted = s.container.add(proc);
    // The first entry arms the runner; so does any add while no packet is armed (an earlier
    // arming failed, or its packet was dropped before it ran). An add that cannot arm leaves
    // nothing registered behind its error.
    if ((wasEmpty && inserted) || s.armed.load() == 0) {
        try {
            enqueueWorkProcExecution();
        } catch (...) {
            if (inserted) s.container.remove(proc);
            throw;
        }
    }
    return 0;
}

int removeWorkProc(void (*fn)(void*), void* data) {
    state().container.remove(WorkProc{fn, data});
    return 0;
}

}  // namespace

void WorkProc::execute() const {
    TZK_LOG_SCOPE(workProcsLogger());
    fn(data);
}

namespace detail {

void initWorkProcs() {
    services::svSetWS_WorkProcFcns(&addWorkProc, &removeWorkProc);
}

void setWorkProcClock(std::function<Clock::time_point()> clock) {
    state().clock = std::move(clock);
}

}  // namespace detail

}  // namespace tzk
