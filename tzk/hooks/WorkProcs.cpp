// The host's registry of work procedures: while at least one is registered, one packet queued
// for the pause point calls them in time-limited passes, and the next packet is queued once
// that one is gone, whether it ran or was dropped, while its queue manager runs.
#include "tzk/WorkProcs.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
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

// Where a work-procedure packet goes: the queue manager it is queued on (held weakly, so that a
// packet never keeps its manager alive), and the runtime context and virtual machine it is made
// for. Fixed when the packet is made; its re-arm guard reads it on whichever thread lets the
// packet go, and queues the next packet to the same place.
struct Target {
    std::weak_ptr<DefaultTzk> manager;
    WylID wylid;
    boost::optional<BvnID> bvn;
};

// Threads: the host adds and removes procedures on the interpreter thread and the packets run
// there, so the container and the run flag have no lock. A packet's re-arm guard runs on
// whichever thread lets the packet go: it reads only the atomics, and queues the next packet
// through the manager's enqueue, which any thread may call.
struct WorkProcState {
    WorkProcContainer container;  // interpreter thread only
    bool executing = false;       // interpreter thread only: a run is under way
    // Atomic, any thread: whether the container holds an entry, as of its last change.
    std::atomic<bool> registered{false};
    // Atomic, any thread: 1 from the claim that makes a work-procedure packet until its re-arm
    // guard goes off (queued, running or still held), else 0. Only the thread whose claim takes
    // it from 0 to 1 makes a packet, so there is never more than one.
    std::atomic<int> armed{0};
    std::function<Clock::time_point()> clock;  // interpreter thread only; empty: steady clock
};

// Never destroyed: a packet's guard may reach it while the library's statics go away.
WorkProcState& state() {
    static WorkProcState* const s = new WorkProcState;
    return *s;
}

// Set while this thread queues a work-procedure packet. A packet that its manager refuses (no
// plugin for "packaged_task", a manager shut down meanwhile) is let go inside that enqueue; its
// guard then queues nothing, or each refusal would queue the next packet from inside its own
// enqueue, again and again.
thread_local bool arming = false;

// The container's storage is released when the library is unloaded.
struct ReleaseAtExit {
    ~ReleaseAtExit() {
        state().registered.store(false);
        state().container.clear();
    }
} const releaseAtExit;

Clock::time_point now() {
    auto const& clock = state().clock;
    return clock ? clock() : Clock::now();
}

[[noreturn]] void throwNoManager() {
    logRecord(workProcsLogger(), logLevel::misuse, noManager);
    throw std::logic_error(noManager);
}

void executeWorkProcs();

void rearmWorkProcExecution(Target const& target);

// Queues one work-procedure packet on tzk, target's manager, unless a packet exists already.
// Throws what the enqueue throws; the packet is then let go, and its guard queues nothing.
void enqueueWorkProcExecution(Target const& target, DefaultTzk& tzk) {
    WorkProcState& s = state();
    int none = 0;
    if (!s.armed.compare_exchange_strong(none, 1)) return;
    bool const outer = std::exchange(arming, true);
    foundation::core::util::scope_guard const armingDone([outer] { arming = outer; });
    std::shared_ptr<foundation::core::util::scope_guard> guard;
    try {
        guard = std::make_shared<foundation::core::util::scope_guard>(
            [target] { rearmWorkProcExecution(target); });
    } catch (...) {
        s.armed.fetch_sub(1);
        throw;
    }
    // From here on the guard gives the claim back, however the packet ends. The packet alone
    // holds it: one that the enqueue refuses is let go there, while this thread is arming.
    auto eventMgr = nvutil::eventmgr::createLocalEventMgr(target.bvn);
    auto const errorSink =
        services::io::ActiveCmdWinSinkProxy::getInstance(nvutil::io::ERROR_STREAM, {});
    auto const outputSink =
        services::io::ActiveCmdWinSinkProxy::getInstance(nvutil::io::OUTPUT_STREAM, {});
    boost::shared_ptr<cmddistributor::IIP const> iip =
        boost::make_shared<cmddistributor::PackagedTaskIIP const>(
            boost::function<void()>([guard = std::move(guard)] { executeWorkProcs(); }), outputSink,
            errorSink, std::string("packaged_task"), sourceLabel);
    tzk.enqueue(std::move(iip), IDType(), WylID(target.wylid), std::move(eventMgr),
                DEQUEUE_AT_PAUSE, foundation::msg_svc::exchange::Routing(), std::u16string(),
                ~capabilities::CapabilityList(), nullptr, false, std::u16string(), nullptr, false,
                boost::none, boost::none, false, {}, std::chrono::milliseconds(-1), {});
}

// Arms the runner on the current manager (interpreter thread). std::logic_error without one.
void armOnCurrentManager() {
    std::shared_ptr<DefaultTzk> const tzk = getCurrentDefaultTzk();
    if (!tzk) throwNoManager();
    enqueueWorkProcExecution(
        Target{tzk, ContextRegistry::getWylID(), ContextRegistry::getActiveBvnID()}, *tzk);
}

// The re-arm guard's action, when the last holder of a work-procedure packet lets it go: after
// its run, or dropped unrun (cancelled, flushed, taken by another operation), on whatever
// thread that happens. While procedures remain and the packet's manager is alive and not shut
// down, the next packet is queued there. A packet refused by its own enqueue queues nothing.
void rearmWorkProcExecution(Target const& target) {
    WorkProcState& s = state();
    s.armed.fetch_sub(1);
    if (arming || !s.registered.load()) return;
    std::shared_ptr<DefaultTzk> const tzk = target.manager.lock();
    if (!tzk || tzk->hasShutdown()) return;
    enqueueWorkProcExecution(target, *tzk);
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
void executeWorkProcs() {
    WorkProcState& s = state();
    if (s.container.empty() || s.executing) return;
    s.executing = true;
    foundation::core::util::scope_guard const runDone([&s] { s.executing = false; });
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
    bool const inserted = s.container.add(proc);
    s.registered.store(true);
    // An add arms the runner while no work-procedure packet exists: the first entry, or after
    // an arming failed or a packet could not be queued again. An add that cannot arm leaves
    // nothing registered behind its error.
    if (s.armed.load() == 0) {
        try {
            armOnCurrentManager();
        } catch (...) {
            if (inserted) s.container.remove(proc);
            s.registered.store(!s.container.empty());
            throw;
        }
    }
    return 0;
}

int removeWorkProc(void (*fn)(void*), void* data) {
    WorkProcState& s = state();
    s.container.remove(WorkProc{fn, data});
    s.registered.store(!s.container.empty());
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
