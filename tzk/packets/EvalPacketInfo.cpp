#include "tzk/EvalPacketInfo.hpp"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "arrays/LastError.hpp"
#include "common/AtScopeEnd.hpp"
#include "common/Log.hpp"
#include "fl/i18n/MessageCatalog.hpp"
#include "foundation/core/util/ScopeGuard.hpp"
#include "nvutil/capabilities_api/Management.hpp"
#include "queue/DefaultTzk.hpp"
#include "services/io/NVSink.hpp"
#include "tzk/UserEvalPlugin.hpp"
#include "ut/PrintfState.hpp"

namespace tzk::ioreadline {

namespace {
using foundation::core::util::scope_guard;
}  // namespace

ShouldBeDestroyedAfterDPI::ShouldBeDestroyedAfterDPI() = default;

ShouldBeDestroyedAfterDPI::~ShouldBeDestroyedAfterDPI() {
    // Unlink each packet that only this chain still holds before letting it go, so that its own
    // destruction finds an empty link: the chain is released in a loop, not by recursion. A
    // packet that somebody else holds too (the queue) keeps the rest of the chain.
    boost::shared_ptr<EvalPacketInfo> next = std::move(nextPacket_);
    while (next && next.use_count() == 1) {
        // A packet that dies unfinished answers while its link still reaches the commands behind
        // it, which its answer silences; unlinked, it would leave each of them to answer again.
        next->discardUnfinished();
        ShouldBeDestroyedAfterDPI& link = *next;
        boost::shared_ptr<EvalPacketInfo> after = std::move(link.nextPacket_);
        next.reset();
        next = std::move(after);
    }
}

EvalPacketInfo::EvalPacketInfo(PacketInfoArgs args)
    : DefaultPacketInfo(args), args_(std::move(args)), ownerOfArgs_(args_.owner) {
    // From here only ownerOfArgs_ remembers the owner, so the stored arguments do not keep it
    // alive. The class must declare args_ before ownerOfArgs_, since members are initialised in
    // declaration order and the second reads the first.
    args_.owner.reset();
}

EvalPacketInfo::EvalPacketInfo(PacketInfoArgs args, EvalPacketInfo const& first)
    : DefaultPacketInfo(args, first), args_(std::move(args)), ownerOfArgs_(args_.owner) {
    args_.owner.reset();
}

EvalPacketInfo::~EvalPacketInfo() {
    // Answered here, not by the plain packet's destructor: there this packet's Discarded handling
    // no longer runs, and the commands behind it would each answer the request again.
    discardUnfinished();
}

bool EvalPacketInfo::hasNextPacket() const {
    return static_cast<bool>(followUp());
}

boost::shared_ptr<EvalPacketInfo> EvalPacketInfo::followUp() const {
    // The caller gets a reference taken under the lock, so the packet it looks at stays alive even
    // if another thread changes the link.
    std::lock_guard lock(guardMutex_);
    return nextPacket_;
}

void EvalPacketInfo::execute(inWorkSpace_tag* const ws,
                             boost::shared_ptr<IntermediatePacketInfo> const& previous,
                             WhenToDequeue mode) {
    TZK_LOG_SCOPE(epiLogger());
    if (!followUp_.load()) resetForNextPacket();
    // Kept for the run's length: a shutdown from another thread may discard the packet meanwhile,
    // and the run still ends the line with the plugin's post as it unwinds.
    runPlugin_ = getPlugin();
    detail::AtScopeEnd const release([this] { runPlugin_.reset(); });
    DefaultPacketInfo::execute(ws, previous, mode);
}

void EvalPacketInfo::resetForNextPacket() {
    boost::shared_ptr<BaseTzkPlugin> const plugin = getPlugin();
    if (!plugin) return;
    plugin->getNextCommand();
    if (plugin->hasMoreCmds()) {
        // Built before the lock is taken, because generateFollowUpPackets locks guardMutex_
        // itself.
        boost::shared_ptr<EvalPacketInfo> chain = generateFollowUpPackets();
        std::lock_guard lock(guardMutex_);
        nextPacket_ = std::move(chain);
    }
    // The run takes the first command again.
    if (auto const user = boost::dynamic_pointer_cast<UserEvalPlugin>(plugin)) user->resetToken();
}

PacketInfoArgs EvalPacketInfo::followUpArgs() const {
    PacketInfoArgs args(args_);
    // Empty when the owner is gone already; otherwise it keeps the owner alive while the
    // follow-ups are built.
    args.owner = ownerOfArgs_.lock();
    // Follow-ups share the first packet's plugin; none is made for them.
    args.createPlugin.clear();
    return args;
}

boost::shared_ptr<EvalPacketInfo> EvalPacketInfo::generateFollowUpPackets() {
    boost::shared_ptr<BaseTzkPlugin> const plugin = getPlugin();
    if (!plugin) return {};
    PacketInfoArgs const args = followUpArgs();
    std::shared_ptr<scope_guard> guard;
    {
        std::lock_guard lock(guardMutex_);
        guard = capabilityGuard_;
    }
    boost::shared_ptr<EvalPacketInfo> head;
    EvalPacketInfo* tail = nullptr;
    // Makes at least one packet, so the caller must have seen hasMoreCmds() return true. Of three
    // commands, resetForNextPacket has passed the first; two rounds here make packets for the
    // second and third, and head is the second's.
    do {
        boost::shared_ptr<EvalPacketInfo> packet(new EvalPacketInfo(args, *this));
        // Not shared yet: its links and guard are set without its lock.
        packet->followUp_.store(true);
        packet->capabilityGuard_ = guard;
        // Past the command that this packet will run.
        plugin->getNextCommand();
        if (tail) {
            tail->nextPacket_ = packet;
        } else {
            head = packet;
        }
        // A plain pointer is enough, since head owns the chain up to this packet.
        tail = packet.get();
    } while (plugin->hasMoreCmds());
    return head;
}

void EvalPacketInfo::stopFollowUpPackets() const {
    // For a suppressed packet the base sendResult returns before it delivers anything.
    for (boost::shared_ptr<EvalPacketInfo> p = followUp(); p; p = p->followUp()) {
        p->setSuppressed();
    }
}

std::shared_ptr<scope_guard> EvalPacketInfo::exchangeCapabilityGuard(
    std::shared_ptr<scope_guard> guard) const {
    // The old guard is handed out, so a caller that ignores it destroys it after this lock is
    // released. If that was the last reference, the capabilities are restored outside guardMutex_.
    std::lock_guard lock(guardMutex_);
    std::swap(capabilityGuard_, guard);
    return guard;
}

void EvalPacketInfo::discard() {
    DefaultPacketInfo::discard();
    // The commands chained behind this one belong to the same request and share its fate: left
    // unsilenced, each would answer the request from its destructor.
    stopFollowUpPackets();
    // A running line's capability list is its run's to give back (as sendResult does).
    if (!runsElsewhere()) exchangeCapabilityGuard({});
}

void EvalPacketInfo::reportResult(boost::optional<RuntimeException> const& error,
                                  WhenToDequeue mode) {
    if (auto const plugin = getPlugin()) {
        sendResult(plugin->createResult(error), mode);
        return;
    }
    DefaultPacketInfo::reportResult(error, mode);
}

bool EvalPacketInfo::canRequeueFollowUp() const {
    std::shared_ptr<DefaultTzk> const tzk = getTzk();
    // A packet that was discarded, has answered or is no longer the active one must not queue
    // further commands.
    if (!tzk || tzk->hasShutdown() || isDiscarded() || hasSentResult()) return false;
    return tzk->getActivePacket().get() == static_cast<IntermediatePacketInfo const*>(this);
}

void EvalPacketInfo::sendResult(std::unique_ptr<IIPResult> result, WhenToDequeue mode) const {
    TZK_LOG_SCOPE(epiLogger());
    boost::shared_ptr<EvalPacketInfo> const next = followUp();
    if (next && result && result->getStatus() == 0 && canRequeueFollowUp()) {
        DefaultPacketInfo::sendEvent(boost::make_shared<RequeuedEvent const>(getID()));
        try {
            auto const tzk = getTzk();
            // Refused when another thread flushed the stack or shut the manager down since the
            // look above: the line then ends with the answer that it was given there.
            if (tzk &&
                tzk->pushFront(boost::shared_ptr<IntermediatePacketInfo>(next),
                               args_.options.getDequeueMode(), args_.options.getName(), this)) {
                // Nothing is answered for this command.
                return;
            }
        } catch (...) {
            // The follow-up could not be queued: the chain ends here.
        }
    }
    // The line ends on the thread that runs it: post, and the capability list given back. An
    // answer from another thread (shutdown) leaves both to the run, which ends the line here
    // as it unwinds, with the plugin it kept.
    if (!runsElsewhere()) {
        boost::shared_ptr<BaseTzkPlugin> plugin;
        if (!hasSentResult()) {
            plugin = getPlugin();
        } else if (switchedOnHere()) {
            plugin = runPlugin_;  // answered from another thread: the line is still the run's
        }
        if (plugin) plugin->post();
        exchangeCapabilityGuard({});
    }
    stopFollowUpPackets();
    DefaultPacketInfo::sendResult(std::move(result), mode);
}

void EvalPacketInfo::sendEvent(boost::shared_ptr<SuspendedEvent const> const& event) const {
    DefaultPacketInfo::sendEvent(event);
}

void EvalPacketInfo::sendEvent(boost::shared_ptr<StartedEvent const> const& event) const {
    // A follow-up continues a request that has started already, so it is announced as reactivated
    // and skips the capability switch and the pre step.
    if (followUp_.load()) {
        DefaultPacketInfo::sendEvent(boost::make_shared<ReactivatedEvent const>(getID()));
        return;
    }
    DefaultPacketInfo::sendEvent(event);
    boost::shared_ptr<BaseTzkPlugin> const plugin = getPlugin();
    if (!plugin) return;
    if (auto const& iip = getIIP(); iip && iip->getStreamID() == TzkStreamID{0}) {
        services::io::ActiveCmdWinSinkProxy::getInstance(nvutil::io::OUTPUT_STREAM, nullptr)
            ->setDirty(true);
    }
    suppressDebugControl(false);
    capabilities::CapabilityList const previous =
        nvutil::capabilities_api::management::fetchAndStoreCapabilities(getCapabilities());
    // The earlier list is captured by value, as the guard outlives this call. pre comes after the
    // switch and so runs under the packet's capabilities.
    exchangeCapabilityGuard(std::make_shared<scope_guard>(
        [previous] { nvutil::capabilities_api::management::fetchAndStoreCapabilities(previous); }));
    plugin->pre();
}

void EvalPacketInfo::sendEvent(boost::shared_ptr<ResumedEvent const> const& event) const {
    DefaultPacketInfo::sendEvent(event);
}

void EvalPacketInfo::sendEvent(boost::shared_ptr<RequeuedEvent const> const& event) const {
    DefaultPacketInfo::sendEvent(event);
}

void EvalPacketInfo::sendEvent(boost::shared_ptr<ReactivatedEvent const> const& event) const {
    DefaultPacketInfo::sendEvent(event);
}

void EvalPacketInfo::sendEvent(boost::shared_ptr<DiscardedEvent const> const& event) const {
    // A silenced packet was silenced by a walk that silences the rest of its line as well.
    if (!isSuppressed()) stopFollowUpPackets();
    DefaultPacketInfo::sendEvent(event);
}

std::unique_ptr<cmddistributor::IIPResult> EvalPacketInfo::processUnhandledException(
    std::exception const& e) const {
    // Wrapped as an envelope, the exception takes the base's envelope path with no command line;
    // what() is read as UTF-8.
    Tolvarind::QException::QExceptionEnvelope const envelope(
        "std:exception", fl::i18n::utf8_to_ustring(e.what()), nullptr, true);
    return DefaultPacketInfo::processUnhandledException(envelope, boost::none);
}

void EvalPacketInfo::setLastError(Tolvarind::QException::QExceptionEnvelope const& error) {
    matrix::setLastError(error.GetID(), error.GetUnicodeErrorMessage(utPrintfIsHot()), nullptr);
}

void EvalPacketInfo::setLastErrorWithStack(Tolvarind::QException::QExceptionEnvelope const& error) {
    // Owns the stack array until the function ends, also when fetching the message throws; a null
    // stack is not passed to destroyArray.
    std::unique_ptr<vxArray, void (*)(vxArray*)> const stack(
        error.GetNuvrakExecutionStackAsVxArray(), &matrix::destroyArray);
    std::u16string const message = error.GetUnicodeErrorMessage(utPrintfIsHot());
    matrix::setLastError(error.GetID(), message, stack.get());
}

}  // namespace tzk::ioreadline
