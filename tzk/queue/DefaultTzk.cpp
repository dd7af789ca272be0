#include "queue/DefaultTzk.hpp"
#include "queue/OrderedWorkQueue.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "common/Log.hpp"
#include "common/TZKTraceLogger.hpp"
#include "dequeue/PPEDequeue.hpp"
#include "foundation/msg_svc/eventmgr/EventMgr.hpp"
#include "foundation/msg_svc/threadutil/ConcurrentTBBHashMap.hpp"
#include "foundation/usm/Detail.hpp"
#include "hooks/UserEventCondition.hpp"
#include "lxe/DebuggerActive.hpp"
#include "nvutil/cmddistributor/Distributor.hpp"
#include "nvutil/contextmgr/ContextRegistry.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "services/Modes.hpp"
#include "services/sysq/Sysq.hpp"
#include "services/system_events/PpeCondition.hpp"
#include "tzk/UserEvents.hpp"
#include "tzk/WorkProcs.hpp"
#include "ut/InterruptState.hpp"

namespace tzk {

using Registry = foundation::msg_svc::threadutil::ConcurrentTBBHashMap<
    foundation::msg_svc::threadutil::ConcurrentMap<WylID, std::shared_ptr<DefaultTzk>>>;

namespace {

using UsmDetail = foundation::usm::Detail<foundation::usm::scope::Bvn>;

// The process-wide registry of managers by runtime context: built on first use (thread-safe),
// destroyed when the library is unloaded only when it was built.
Registry& registry() {
    static Registry r;
    return r;
}

// Counts the changes of the registry (a manager made or forgotten), each counted once the map
// has changed: a lookup made at an older count may be out of date.
std::atomic<uint64_t> registryChanges{0};

// The manager that this thread last found, and the count of registry changes read before it was
// looked up: while no change has been counted since, the registry still holds that manager for
// the context. Only a weak reference: the registry and the context's storage own the managers.
//
// Threads: each thread has its own; the count is atomic.
struct LastFound {
    uint64_t changes = ~uint64_t{0};
    WylID id;
    std::weak_ptr<DefaultTzk> tzk;
};
thread_local LastFound lastFound;

// The per-context holder of a manager in the host's storage; its deleter shuts the manager
// down and forgets it.
struct TZKHolder {
    std::shared_ptr<DefaultTzk> tzk;
    WylID wylid;
};

uint64_t holderKey() {
    static uint64_t const key = UsmDetail::getNextID(typeid(TZKHolder));
    return key;
}

void destroyTzkHolder(void* p) noexcept {
    auto* holder = static_cast<TZKHolder*>(p);
    holder->tzk->shutdown();
    registry().erase(holder->wylid);
    registryChanges.fetch_add(1);
    holder->tzk.reset();
    delete holder;
}

// Queued and executing packets of managers destroyed without a shutdown: kept alive, and never
// destroyed, so that no packet is destroyed or told anything behind the host's back.
void keepDetached(PacketQueue&& queued, std::vector<TzkQueueEntry>&& executing) {
    struct Detached {
        std::mutex mutex;
        std::vector<std::pair<PacketQueue, std::vector<TzkQueueEntry>>> entries;
    };
    static Detached* detached = new Detached;
    std::lock_guard lock(detached->mutex);
    detached->entries.emplace_back(std::move(queued), std::move(executing));
}

// Waits on the current manager's pending-events condition, the host's timed wait.
void timedWait(std::chrono::milliseconds const& d) {
    auto const tzk = getCurrentDefaultTzk();
    if (auto const condition = tzk ? tzk->getPpeCondition() : nullptr) condition->timed_wait(d);
}

// The host's system events wait through this until one of their named packets has run.
void dequeueWithNameOnCurrentTzk(std::u16string name, std::function<bool()> done) {
    if (auto tzk = getCurrentDefaultTzk()) tzk->dequeueUntil(std::move(name), std::move(done));
}

void dequeueWithNameOnCurrent(std::u16string name) {
    if (auto tzk = getCurrentDefaultTzk()) tzk->dequeueWithName(name, boost::none);
}

void dequeueUntilOnCurrent(std::u16string name, std::function<bool()> done) {
    if (auto tzk = getCurrentDefaultTzk()) tzk->dequeueUntil(std::move(name), std::move(done));
}

bool isRunNowThread(WylID const& id) {
    return UsmDetail::isRequiredContextActive() &&
           nvutil::contextmgr::ContextRegistry::getWylID() == id;
}

void runNow(IDType const& id) {
    if (auto tzk = getCurrentDefaultTzk()) tzk->executeNow(id);
}

void wireFunctionPointers() {
    cmddistributor::setDeliverFuncPtr(&DefaultTzk::deliver);
    cmddistributor::setCancelFuncPtr(&DefaultTzk::cancel_deliver);
    cmddistributor::setRunNowFuncPtr(&runNow);
    services::system_events::friendAccess::setDequeueWithNameOnCurrentTzk(
        &dequeueWithNameOnCurrentTzk);
}

void wireLibrary() {
    detail::initUserEvents();
    detail::initWorkProcs();
    wireFunctionPointers();
}

// The library wires itself into the host when it is loaded.
struct LoadTimeWiring {
    LoadTimeWiring() { wireLibrary(); }
} const loadTimeWiring;

}  // namespace

std::shared_ptr<DefaultTzk> makeDefaultTzk(WylID id, BvnID bvn) {
    std::shared_ptr<DefaultTzk> tzk(new DefaultTzk(id, bvn));
    // The host will own the hooks; the manager keeps their addresses, set before anybody can
    // reach it, to take them off at its shutdown.
    std::array<std::unique_ptr<services::system_events::PpeDispatchHook>, 2> hooks{
        std::make_unique<detail::PPEDequeue>(), std::make_unique<detail::PPEDequeue>()};
    tzk->pendingEventsHooks_ = {hooks[0].get(), hooks[1].get()};
    foundation::usm::Holder holder(new TZKHolder{tzk, id}, &destroyTzkHolder);
    if (!UsmDetail::insert(holderKey(), typeid(TZKHolder), std::move(holder))) {
        // The storage did not take the holder (no virtual-machine scope, or the scope holds a
        // manager already). Its deleter must not run here: it would erase this very element
        // while findOrInsert holds it. The manager then lives in the registry alone.
        delete static_cast<TZKHolder*>(holder.release());
    }
    sysq::addProcessPendingEventsHook(std::move(hooks[0]), false);
    sysq::addProcessPendingEventsHook(std::move(hooks[1]), true);
    return tzk;
}

std::shared_ptr<DefaultTzk> DefaultTzk::create(WylID id, BvnID bvn) {
    TZK_LOG_SCOPE(defaultTzkLogger());
    logArguments(defaultTzkLogger(), logArg("id", id), logArg("bvnid", bvn));
    std::shared_ptr<DefaultTzk> tzk =
        registry().findOrInsert(id, [id, bvn] { return makeDefaultTzk(id, bvn); });
    registryChanges.fetch_add(1);
    sysq::registerTimedWaitFunction(&timedWait);
    return tzk;
}

DefaultTzk::DefaultTzk(WylID id, BvnID bvn)
    : ppeCondition_(makeUserEventCondition().release()),
      wylid_(id),
      evalFunctionStack_{defaultEvalFunction()},
      interruptStateData_(utGetInterruptStateData()),
      debuggerActive_(lxe::detail::getDebuggerActiveRef(id)),
      prewarmPacketName_(u"Nuvrak.Internal.ServerOnly.PreWarmWork"),
      localEventMgr_(nvutil::eventmgr::createLocalEventMgr(boost::optional<BvnID>(bvn))),
      queuedWatch_(*localEventMgr_),
      namedQueuedWatch_(*localEventMgr_),
      uncaughtInterruptWatch_(*localEventMgr_),
      traceLogger_(makeTzkTraceLogger(id, localEventMgr_->getID())),
      iipTraceLogger_(makeIIPTraceLogger(id, localEventMgr_->getID())),
      crashAnnotation_("interpreter", 0, u"", u""),
      timeoutGate_(std::make_shared<detail::CallbackGate>()) {
    namedPacketCounts_.max_load_factor(1.0f);
    for (auto& count : packetTypeCounts_) count.exchange(0);
    cmddistributor::setIsRunNowThreadFuncPtr(&isRunNowThread);
    sysq::setDequeueWithNameFunctions(&dequeueWithNameOnCurrent, &dequeueUntilOnCurrent);
}

DefaultTzk::~DefaultTzk() {
    try {
        if (!shutdown_) {
            // Never shut down (the registry held the last owner at unload): queued and
            // executing packets are left alive and told nothing, and the flush worker runs on
            // (it owns its queue; dropping the handle stops nothing).
            keepDetached(std::move(queue_), std::move(executionStack_));
        } else {
            terminateFlushQueue();
            shutdown();
            // A packet delivered after the shutdown may have made the watch record again.
            releaseResources(localEventMgr_);
        }
    } catch (...) {
    }
}

std::shared_ptr<DefaultTzk> getCurrentDefaultTzk() {
    if (UsmDetail::isRequiredContextActive()) {
        if (auto* holder =
                static_cast<TZKHolder*>(UsmDetail::find(holderKey(), typeid(TZKHolder)))) {
            return holder->tzk;
        }
    }
    Registry& r = registry();
    if (svIsStandaloneMode()) return {};
    if (auto found = r.find(nvutil::contextmgr::BlessedWylID)) return *found;
    return {};
}

std::shared_ptr<DefaultTzk> getDefaultTzk(WylID id) {
    // Every delivery looks its manager up: the last one found is taken again without the map
    // while the registry has not changed.
    LastFound& last = lastFound;
    uint64_t const changes = registryChanges.load();
    if (last.changes == changes && last.id == id) {
        if (auto tzk = last.tzk.lock()) return tzk;
    }
    if (auto found = registry().find(id)) {
        last.changes = changes;
        last.id = id;
        last.tzk = *found;
        return *found;
    }
    int64_t const widened = static_cast<int32_t>(id.value);
    throw std::invalid_argument("cannot find TZK for WylID: " +
                                std::to_string(static_cast<uint64_t>(widened)));
}

std::vector<std::shared_ptr<DefaultTzk>> getAllDefaultTzks() {
    std::vector<std::shared_ptr<DefaultTzk>> all;
    registry().for_each(Registry::ElementFunction(
        [&all](std::pair<WylID const, std::shared_ptr<DefaultTzk>> const& e) {
            all.push_back(e.second);
        }));
    return all;
}

Registry copyRegistry() {
    return Registry(registry());
}

std::shared_ptr<Tzk> Tzk::create(WylID id) {
    TZK_LOG_SCOPE(defaultTzkLogger());
    logArguments(defaultTzkLogger(), logArg("id", id));
    auto const bvn = nvutil::contextmgr::ContextRegistry::getActiveBvnID();
    if (bvn) logRecord(defaultTzkLogger(), logLevel::info, "getActiveBvnID() == ", *bvn);
    return DefaultTzk::create(id, bvn ? *bvn : BvnID(0));
}

std::shared_ptr<Tzk> Tzk::getCurrent() {
    return getCurrentDefaultTzk();
}

std::shared_ptr<Tzk> Tzk::getInstance(WylID id) {
    return getDefaultTzk(id);
}

Tzk& Tzk::instance() {
    auto tzk = getCurrentDefaultTzk();
    if (!tzk) throw std::logic_error("no queue manager is current on this thread");
    return *tzk;
}

void Tzk::setupTzkFcnPtrs() {
    wireFunctionPointers();
}

void initialize() {
    wireLibrary();
}

Tzk::Tzk() = default;
Tzk::~Tzk() = default;
TzkQE::TzkQE() = default;
TzkQE::~TzkQE() = default;

}  // namespace tzk
