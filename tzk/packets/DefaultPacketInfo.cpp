// The packet object: construction, its small state operations and its destruction.
#include "tzk/DefaultPacketInfo.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include <boost/make_shared.hpp>

#include "common/Log.hpp"
#include "interpreter/InterpreterBridge.hpp"
#include "nvutil/bvn/Scheduler.hpp"
#include "nvutil/cmddistributor/RequestIdAdapter.hpp"
#include "packets/CrashTexts.hpp"
#include "packets/Watches.hpp"
#include "queue/DefaultTzk.hpp"
#include "services/io/CommandWindow.hpp"
#include "services/state/Impersonation.hpp"
#include "ut/InterruptMode.hpp"

namespace tzk {

namespace {

// The watch record of em: through the owner's copy for the owner's own event manager, which
// nearly every packet has.
boost::shared_ptr<Watches> watchesOf(DefaultTzk* owner, boost::shared_ptr<EventMgr> const& em) {
    if (owner != nullptr && em == owner->getLocalEventMgr()) return owner->localWatches().get(em);
    return getWatches(em);
}

// The plugin, made from the record's options, which it takes: the record ends with the
// construction, and the packet keeps its packet and identifier apart (Made).
boost::shared_ptr<BaseTzkPlugin> makePlugin(PacketInfoArgs& args) {
    if (!args.createPlugin) return {};
    // A built-in create function's plugin is made with its count, in one allocation.
    if (auto const* create = args.createPlugin.target<PluginCreateFunction>()) {
        if (auto const makeShared = detail::sharedPluginMakerFor(*create))
            return makeShared(std::move(args.options), args.wylId);
    }
    return boost::shared_ptr<BaseTzkPlugin>(args.createPlugin(std::move(args.options), args.wylId));
}

std::atomic<MockableSuppressDebugControl::Suppressor> debugControlSuppressor{nullptr};

}  // namespace

// ---- Construction record

PacketInfoArgs::PacketInfoArgs(PacketInfoArgs const& other) = default;

// ---- Debug-control suppression

MockableSuppressDebugControl::Suppressor MockableSuppressDebugControl::getDebugControlSuppressor() {
    return debugControlSuppressor.load();
}

MockableSuppressDebugControl::Suppressor MockableSuppressDebugControl::setDebugControlSuppressor(
    Suppressor hook) {
    return debugControlSuppressor.exchange(hook);
}

void MockableSuppressDebugControl::suppressDebugControl(bool suppress) {
    if (Suppressor hook = debugControlSuppressor.load()) {
        hook(suppress);
    } else if (IInterpreter* bridge = IInterpreter::GetInterpreterBridge()) {
        bridge->suppressDebugControlOutput(suppress);
    }
}

// ---- The packet object

DefaultPacketInfo::DefaultPacketInfo(PacketInfoArgs const& args)
    : DefaultPacketInfo(PacketInfoArgs(args)) {}

DefaultPacketInfo::DefaultPacketInfo(PacketInfoArgs&& args)
    : DefaultPacketInfo(std::move(args), [&args] {
          // The packet and identifier are taken before the plugin takes the options.
          Made made{{}, {}, args.options.getIIP(), args.options.getID()};
          made.plugin = makePlugin(args);
          return made;
      }()) {}

DefaultPacketInfo::DefaultPacketInfo(PacketInfoArgs args, DefaultPacketInfo const& first)
    : DefaultPacketInfo(std::move(args), Made{first.getPlugin(), first.crashTexts(),
                                              args.options.getIIP(), args.options.getID()}) {}

DefaultPacketInfo::DefaultPacketInfo(PacketInfoArgs&& args, Made&& made)
    : capabilityFlag_(!(args.capabilities & capabilities::CapabilityList(6)).empty()),
      flushSparingly_(args.okToFlushSparingly),
      suppressDebugControlOutput_(args.suppressDebugControlOutput),
      allowAutoCancel_(args.allowAutoCancel),
      plugin_(std::move(made.plugin)),
      owner_(args.owner),
      eventMgr_(std::move(args.eventMgr)),
      iip_(std::move(made.iip)),
      id_(made.id),
      watches_(eventMgr_ ? watchesOf(args.owner.get(), eventMgr_) : boost::shared_ptr<Watches>()),
      routing_(std::move(args.routing)),
      extras_(makeExtras(args)),
      wylId_(args.wylId),
      capabilities_(args.capabilities) {
    // Nobody else sees the packet yet.
    if (made.crashTexts) run().crashTexts = std::move(made.crashTexts);
}

DefaultPacketInfo::Extras::~Extras() = default;

std::unique_ptr<DefaultPacketInfo::Extras> DefaultPacketInfo::makeExtras(PacketInfoArgs& args) {
    if (args.maxRunTime == noRunTimeLimit && !args.impersonator && !args.rowSize && !args.colSize &&
        args.groupNames.empty() && args.structuredOutputEventTags.empty())
        return {};
    auto extras = std::make_unique<Extras>();
    extras->maxRunTime = args.maxRunTime;
    if (args.impersonator)
        extras->impersonation = std::make_shared<services::state::ImpersonationState>(
            false, std::move(args.impersonator));
    extras->rowSize = args.rowSize;
    extras->colSize = args.colSize;
    extras->groupNames = std::move(args.groupNames);
    extras->structuredOutputEventTags = std::move(args.structuredOutputEventTags);
    return extras;
}

std::shared_ptr<services::state::ImpersonationState> const& DefaultPacketInfo::impersonation()
    const {
    static std::shared_ptr<services::state::ImpersonationState> const none;
    return extras_ ? extras_->impersonation : none;
}

std::unordered_map<std::u16string, IDType> const& DefaultPacketInfo::structuredOutputEventTags()
    const {
    static std::unordered_map<std::u16string, IDType> const none;
    return extras_ ? extras_->structuredOutputEventTags : none;
}

std::vector<std::string> const& DefaultPacketInfo::getGroupNames() const {
    static std::vector<std::string> const none;
    return extras_ ? extras_->groupNames : none;
}

void DefaultPacketInfo::discardUnfinished() noexcept {
    try {
        if (!finished_.load()) {
            logRecord(defaultPacketInfoLogger(), logLevel::info,
                      "FINISHING : Discarding from destructor ", id_);
            DefaultPacketInfo::sendDiscarded();
        }
    } catch (...) {
    }
}

DefaultPacketInfo::~DefaultPacketInfo() {
    discardUnfinished();
    try {
        // Not waiting for a callback in flight: it refers to no part of the packet, and the
        // packet may end while its queue manager's lock is held, which that callback takes.
        withdrawTimeout(false);
    } catch (...) {
    }
    // Nothing else reaches the packet any more: a run record without routings left needs no look
    // under the routings' lock.
    if (Run* const record = madeRun(); record && record->topSinks) popAllSinks();
    releaseRun();
}

// Every run record is made as one of these: a packet's own crash texts are made in its block.
struct DefaultPacketInfo::RunWithTexts : Run {
    std::optional<CrashTexts> ownTexts;  // made once, under the packet mutex
};

DefaultPacketInfo::Run& DefaultPacketInfo::run() const {
    Run* made = run_.load();
    if (made) return *made;
    // Not cleared first: every member has its own initial value.
    std::shared_ptr<Run> fresh = std::make_shared_for_overwrite<RunWithTexts>();
    Run* const record = fresh.get();
    record->self = std::move(fresh);
    // The interpreter's thread makes it; whoever loses a race keeps the one that won.
    if (!run_.compare_exchange_strong(made, record)) {
        std::shared_ptr<Run> const lost = std::move(record->self);
        return *made;
    }
    return *record;
}

void DefaultPacketInfo::releaseRun() noexcept {
    Run* const record = run_.load();
    if (!record) return;
    // Nobody else reaches the packet any more. What the record holds of another packet and of
    // the output routings (none left after popAllSinks) ends here, with the packet, even when
    // the block lives on for its crash texts.
    record->nested.reset();
    record->topSinks.reset();
    // The record ends with the last of these, unless its crash texts are shared still.
    std::shared_ptr<CrashTexts const> const texts = std::move(record->crashTexts);
    std::shared_ptr<Run> const hold = std::move(record->self);
}

std::shared_ptr<CrashTexts const> const& DefaultPacketInfo::crashTexts() const {
    Run& record = run();
    std::lock_guard lock(mutex_);
    if (!record.crashTexts) {
        auto& own = static_cast<RunWithTexts&>(record).ownTexts;
        own.emplace(wylId_, iip_);
        record.crashTexts = std::shared_ptr<CrashTexts const>(record.self, &*own);
    }
    return record.crashTexts;
}

std::string const& DefaultPacketInfo::getCrashKey() const {
    return crashTexts()->key();
}

std::string const& DefaultPacketInfo::getCrashValue() const {
    return crashTexts()->value();
}

bool DefaultPacketInfo::isPluginInstanceOf(std::string const& pluginType) const {
    auto const plugin = getPlugin();
    return plugin && plugin->isInstanceOf(pluginType);
}

void DefaultPacketInfo::discard() {
    discarded_.exchange(true);
    boost::shared_ptr<BaseTzkPlugin> released;
    {
        std::lock_guard lock(pluginMutex_);
        released.swap(plugin_);
    }
    // A run in progress holds its own reference: the plugin ends with the run, not here.
}

boost::shared_ptr<BaseTzkPlugin> DefaultPacketInfo::getPlugin() const {
    std::lock_guard lock(pluginMutex_);
    return plugin_;
}

bool DefaultPacketInfo::isInterrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

void DefaultPacketInfo::interrupt() {
    // Asked before the packet mutex is taken: packet code never takes the queue lock while it
    // holds its own mutex.
    auto const owner = getTzk();
    bool const active = owner && owner->isRunning(id_);
    auto const interrupts = active ? owner->getInterruptStateData() : nullptr;
    boost::shared_ptr<IntermediatePacketInfo> nested;
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        if (!active) {
            // Suspended under another packet: the packet run inside it stops too when it may.
            Run const* const record = madeRun();
            if (record && record->nested && record->nested->allowAutoCancel())
                nested = record->nested;
            logRecord(defaultPacketInfoLogger(), logLevel::info, "Interrupted suspended ", id_);
        } else if (!finished_.load()) {
            // The look and the raise under the mutex that every end of the packet takes to lower
            // the request after it has marked the packet finished: an end that came first leaves
            // nothing raised behind it.
            utInterruptState::SetTzkInterruptPending(interrupts, true);
            logRecord(defaultPacketInfoLogger(), logLevel::info,
                      "Interrupted active. Set global interrupt bit ", id_);
        }
    }
    // Outside this packet's mutex: the nested packet asks its queue manager whether it runs.
    if (nested) nested->interrupt();
}

void DefaultPacketInfo::setInterruptPending() {
    // The owner's interrupt state, used where it lies: the owner held keeps it alive.
    auto const owner = getTzk();
    if (!owner) return;
    auto const& interrupts = owner->getInterruptStateData();
    std::lock_guard lock(mutex_);
    utInterruptState::SetTzkInterruptPending(interrupts, interrupted_);
}

void DefaultPacketInfo::clearInterruptPending() {
    // The owner's own pointer to its interrupt state, read while the owner is held: no copy.
    auto const owner = getTzk();
    static std::shared_ptr<InterruptStateData> const none;
    std::lock_guard lock(mutex_);
    utInterruptState::SetTzkInterruptPending(owner ? owner->getInterruptStateData() : none, false);
}

void DefaultPacketInfo::setNestedPacket(boost::shared_ptr<IntermediatePacketInfo> nested) noexcept {
    // The active packet has run, so its run record is made; one that could not be made leaves
    // the nested packet unknown, which only spares it this packet's interrupt.
    Run* record = nullptr;
    try {
        record = &run();
    } catch (...) {
        return;
    }
    boost::shared_ptr<IntermediatePacketInfo> old;
    std::lock_guard lock(mutex_);
    old.swap(record->nested);
    record->nested = std::move(nested);
}

void DefaultPacketInfo::unsetNestedPacket() noexcept {
    Run* const record = madeRun();
    if (!record) return;
    boost::shared_ptr<IntermediatePacketInfo> old;
    std::lock_guard lock(mutex_);
    old.swap(record->nested);
}

void DefaultPacketInfo::setCapabilityFlag(bool value) {
    if (!value) capabilityFlag_.store(false);
}

void DefaultPacketInfo::enterNestedEvaluation() {
    pushSinks(false);
    if (!extras_) return;
    std::lock_guard lock(timeoutMutex_);
    if (extras_->scheduler) extras_->scheduler->stop(logText(id_));
}

void DefaultPacketInfo::exitNestedEvaluation() {
    popSinks();
    if (!extras_) return;
    std::lock_guard lock(timeoutMutex_);
    if (extras_->scheduler) extras_->scheduler->resume(logText(id_));
}

void DefaultPacketInfo::processQFileError() {
    if (auto const plugin = getPlugin()) plugin->processQFileError();
}

void DefaultPacketInfo::setLastError(Tolvarind::QException::QExceptionEnvelope const&) {}
void DefaultPacketInfo::setLastErrorWithStack(Tolvarind::QException::QExceptionEnvelope const&) {}

std::shared_ptr<DefaultTzk> DefaultPacketInfo::getTzk() const {
    return owner_.lock();
}

std::shared_ptr<InterruptStateData> DefaultPacketInfo::getInterruptStateData() const {
    auto const owner = getTzk();
    return owner ? owner->getInterruptStateData() : nullptr;
}

std::shared_ptr<nvutil::tracelogger::IIPTraceLogger const> DefaultPacketInfo::getTraceLogger()
    const {
    // Shares the owner's count: a manager let go on another thread meanwhile lives on until the
    // record is written.
    auto owner = getTzk();
    if (!owner) return nullptr;
    auto const* logger = &owner->getIIPTraceLogger();
    return {std::move(owner), logger};
}

// ---- What a state change switches

void DefaultPacketInfo::applyCommandWindowSize() const {
    if (extras_ && (extras_->rowSize || extras_->colSize))
        services::io::ioSetCustomCommandWindowSize(extras_->rowSize, extras_->colSize);
}

void DefaultPacketInfo::resetCommandWindowSize() const {
    if (extras_ && (extras_->rowSize || extras_->colSize))
        services::io::ioSetCustomCommandWindowSize(boost::none, boost::none);
}

void DefaultPacketInfo::applyRequestId() const {
    auto const plugin = getPlugin();
    Run& record = run();
    {
        std::lock_guard lock(timeoutMutex_);
        record.savedRequestId = cmddistributor::RequestIdAdapter().getRequestId();
        record.requestIdThread = std::this_thread::get_id();
    }
    cmddistributor::RequestIdAdapter::setRequestId(plugin ? plugin->getID() : id_);
}

void DefaultPacketInfo::restoreRequestId() const {
    // The identifier is the thread's own: only the thread that set it gives it back, whichever
    // thread answers the request, and only once.
    Run* const record = madeRun();
    if (!record) return;
    IDType saved;
    {
        std::lock_guard lock(timeoutMutex_);
        if (record->requestIdThread != std::this_thread::get_id()) return;
        record->requestIdThread = std::thread::id();
        saved = record->savedRequestId;
    }
    cmddistributor::RequestIdAdapter::setRequestId(saved);
}

}  // namespace tzk
