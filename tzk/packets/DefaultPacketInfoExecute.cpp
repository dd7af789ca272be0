// Running a packet: under the big lock, with the request's capabilities, routing tags, bridge
// mode, interrupt mode and crash annotation, and a guarded end that always sends one result and
// resumes the packet that was active before.
#include <deque>
#include <mutex>
#include <optional>

#include "Tolvarind/lxe/DebugExceptions.hpp"
#include "arrays/ErrorMode.hpp"
#include "common/AtScopeEnd.hpp"
#include "common/Log.hpp"
#include "foundation/crash_handling/CrashHandlingConfig.hpp"
#include "foundation/exception/Exception.hpp"
#include "foundation/text/Utf.hpp"
#include "foundation/usm/Detail.hpp"
#include "interpreter/InterpreterBridge.hpp"
#include "nvutil/bvn/BFL.hpp"
#include "nvutil/bvn/ShutdownException.hpp"
#include "nvutil/capabilities_api/Management.hpp"
#include "nvutil/io/RoutingTags.hpp"
#include "packets/CrashTexts.hpp"
#include "packets/PacketRunHooks.hpp"
#include "queue/DefaultTzk.hpp"
#include "services/RunModes.hpp"
#include "services/io/CommandWindow.hpp"
#include "services/machine_config/CrashReportProperties.hpp"
#include "tzk/CommandLineParserException.hpp"
#include "tzk/DefaultPacketInfo.hpp"
#include "tzk/IncompleteCommandException.hpp"
#include "tzk/RuntimeExceptionFactory.hpp"
#include "tzk/Status.hpp"
#include "ut/InterruptMode.hpp"

namespace tzk {

namespace {

using Result = std::unique_ptr<cmddistributor::IIPResult>;
using FlushFailure =
    foundation::core::except::Exception<NUVRAK::FileIO::FlushError, std::exception, void>;

// Gates the steps of a run that need an active VM context: the error-mode guard, the capability
// list and the final flush. Without such a context they are skipped, not treated as failures.
bool isVmContextActive() {
    return foundation::usm::Detail<foundation::usm::scope::Bvn>::isRequiredContextActive();
}

// Decides where the crash text is kept: in the owner's annotation when a handler is registered,
// otherwise in the machine's crash report properties.
bool isCrashHandlerRegistered() {
    return foundation::crash_handling::CrashHandlingConfig::getCanonicalInstance()
        .isHandlerRegistered();
}

void logFinishing(char const* text, IDType const& id) {
    logRecord(defaultPacketInfoLogger(), logLevel::info, text, id);
}

// Everything a run switches for the interpreter and gives back when it ends; its end sends the
// packet's result and resumes the previous packet, whatever way the run ends. What execute asked
// once for the whole run is handed in: whether a virtual-machine context is active on this
// thread (its scope guards nest, so a run ends in the context it started in) and the
// interpreter bridge (the process's, or null).
class ExecutionScope {
  public:
    using ResultSender = void (DefaultPacketInfo::*)(Result, WhenToDequeue) const;

    ExecutionScope(DefaultPacketInfo& packet, ResultSender sender, Result* result,
                   boost::shared_ptr<IntermediatePacketInfo> previous, WhenToDequeue mode,
                   bool capabilityFlag, bool suppressDebugControlOutput,
                   nvutil::io::routing::Tags const& tags, bool vmContextActive,
                   IInterpreter* bridge)
        : packet_(&packet),
          sender_(sender),
          result_(result),
          previous_(std::move(previous)),
          mode_(mode),
          suppressDebugControlOutput_(suppressDebugControlOutput),
          bridge_(bridge),
          savedTags_(nvutil::io::routing::getAllTags()) {
        if (vmContextActive) errorMode_.emplace(matrix::getErrorMode());
        if (nvutil::io::isRichCommandWindowFeatureEnabled())
            nvutil::io::routing::replaceAllTags(tags);
        if (IInterpreter* const bridge = bridge_) {
            bridge->suppressDebugControlOutput(suppressDebugControlOutput_);
            savedBridgeMode_ = bridge->isModeOn();
            if (capabilityFlag)
                bridge->setModeOn();
            else
                bridge->setModeOff("");
        }
    }

    ~ExecutionScope() {
        Result result = std::move(*result_);
        inExecutionStatus status{2};
        try {
            if (IInterpreter* const bridge = bridge_) {
                if (savedBridgeMode_)
                    bridge->setModeOn();
                else
                    bridge->setModeOff("");
            }
            if (nvutil::io::isRichCommandWindowFeatureEnabled())
                nvutil::io::routing::replaceAllTags(savedTags_);
            auto const& iip = packet_->getIIP();
            if (iip && iip->getStreamID() == TzkStreamID{0})
                services::io::CmdWinSinkHandle::setDirty(true);
        } catch (...) {
            // What could not be given back stays as it is; the result is still sent below.
        }
        try {
            if (!result) result = std::make_unique<cmddistributor::IIPResult>(packet_->getID(), 2);
            status = result->getExecutionStatus();
        } catch (...) {
        }
        try {
            mnSetExecutionStatus(status);
        } catch (...) {
        }
        errorMode_.reset();
        try {
            (packet_->*sender_)(std::move(result), mode_);
        } catch (...) {
        }
        try {
            if (previous_) previous_->sendResumed();
        } catch (...) {
        }
    }

    ExecutionScope(ExecutionScope const&) = delete;
    ExecutionScope& operator=(ExecutionScope const&) = delete;

  private:
    boost::optional<matrix::arraylist_alloclist_errormode_guard> errorMode_;
    DefaultPacketInfo* packet_;
    ResultSender sender_;
    Result* result_;
    boost::shared_ptr<IntermediatePacketInfo> previous_;
    bool savedBridgeMode_ = true;
    WhenToDequeue mode_;
    bool suppressDebugControlOutput_;
    IInterpreter* bridge_;
    nvutil::io::routing::Tags savedTags_;
};

// The bridge's debug-control switch is the packet's only while it runs (Started and the
// execution scope set it): what it was before the run is put back as the run unwinds, however
// it ends, so that an outer packet's own setting holds again when a nested run ends.
class DebugControlRestore {
  public:
    explicit DebugControlRestore(IInterpreter* bridge) : bridge_(bridge) {
        if (bridge_) saved_ = bridge_->isDebugControlOutputSuppressed();
    }
    ~DebugControlRestore() {
        try {
            if (saved_) bridge_->suppressDebugControlOutput(*saved_);
        } catch (...) {
        }
    }

    DebugControlRestore(DebugControlRestore const&) = delete;
    DebugControlRestore& operator=(DebugControlRestore const&) = delete;

  private:
    IInterpreter* bridge_;
    std::optional<bool> saved_;  // set only when there is a bridge
};

}  // namespace

void DefaultPacketInfo::answerFailedStart(boost::shared_ptr<IntermediatePacketInfo> const& previous,
                                          WhenToDequeue mode) noexcept {
    // Must be called while an exception is being handled: the bare throw below raises it again to
    // sort it by type, and with none in flight it would call std::terminate. The caller still
    // rethrows the original afterwards.
    Result failed;
    try {
        // The inner try sorts the exception, the outer one catches a failure while the result is
        // being made. In that case failed stays null and the next step falls back to a result
        // built with 2.
        try {
            throw;
        } catch (std::exception const& e) {
            failed = processUnhandledException(e);
        } catch (...) {
            failed = processUnhandledException();
        }
    } catch (...) {
    }
    try {
        if (!failed) failed = std::make_unique<cmddistributor::IIPResult>(id_, 2);
        this->sendResult(std::move(failed), mode);
    } catch (...) {
    }
    try {
        if (previous) previous->sendResumed();
    } catch (...) {
    }
}

void DefaultPacketInfo::execute(inWorkSpace_tag* const ws,
                                boost::shared_ptr<IntermediatePacketInfo> const& previous,
                                WhenToDequeue mode) {
    TZK_LOG_SCOPE(defaultPacketInfoLogger());
    auto const iip = iip_;
    Result result;
    // Made only when an interrupt takes the command window's packets: an empty deque allocates.
    std::optional<std::deque<TzkQueueEntry>> taken;
    // The plugin stays alive for the whole run, even when shutdown discards the packet meanwhile.
    boost::shared_ptr<BaseTzkPlugin> const plugin = getPlugin();
    auto const bigLockMutex = nvutil::bvn::getBFL();
    std::unique_lock bigLock(*bigLockMutex, std::defer_lock);
    // The queue manager stays alive until the result is out, even when its context is shut down
    // and unregistered during the run: it is released only after the execution scope has ended.
    std::shared_ptr<DefaultTzk> const owner = getTzk();
    // Asked once for the run: nothing the run does changes either (see ExecutionScope).
    bool const vmContextActive = isVmContextActive();
    IInterpreter* const bridge = IInterpreter::GetInterpreterBridge();
    // Ends after the scope: the switch is given back once the result is out.
    DebugControlRestore const debugControlRestore(bridge);
    std::optional<ExecutionScope> scope;
    // The packet is on the execution stack already: a failure before the execution scope exists
    // (the state events, the big lock, the scope's own entry) is answered here, once, and the
    // previous packet resumed, before the failure leaves the run.
    try {
        if (previous) previous->sendSuspended();
        this->sendStarted();
        bigLock.lock();
        scope.emplace(*this, &DefaultPacketInfo::sendResult, &result, previous, mode,
                      capabilityFlag_.load(), bool{suppressDebugControlOutput_},
                      structuredOutputEventTags(), vmContextActive, bridge);
    } catch (...) {
        answerFailedStart(previous, mode);
        throw;
    }
    std::optional<capabilities::CapabilityList> previousCaps;
    if (vmContextActive) {
        capabilities::CapabilityList caps = capabilities_;
        if (owner && owner->isPrewarmAndBootstrapOnly())
            caps = caps & ~capabilities::CapabilityList{capabilities::Capability{0}};
        previousCaps = nvutil::capabilities_api::management::fetchAndStoreCapabilities(caps);
    }
    detail::AtScopeEnd const capabilityRestore([&previousCaps] {
        if (previousCaps)
            nvutil::capabilities_api::management::fetchAndStoreCapabilities(*previousCaps);
    });

    // An interrupt that was not requested for this packet: the command window's queued packets
    // are dropped and the interrupt goes on to the caller. One requested for this packet ends it.
    auto handleInterrupt = [&](Tolvarind::QException::InterruptExceptionEnvelope const& envelope) {
        if (utInterruptMode::isInterruptEnabled() && !isInterrupted()) {
            if (owner) taken.emplace(owner->takeStreamPackets(TzkStreamID{0}));
            result = processUnhandledException(envelope);
            return true;
        }
        result = resultFor(plugin, createRuntimeException(envelope));
        utInterruptState::SetInterruptHandled(false);
        return false;
    };

    try {
        if (owner) {
            utInterruptMode const interruptMode(owner->getInterruptStateData(),
                                                utInterruptMode::on);
            auto const& texts = crashTexts();
            detail::AtScopeEnd const annotationReset([this, &owner, &texts] {
                if (isCrashHandlerRegistered()) {
                    owner->getCrashAnnotation().setValueNoLock("");
                } else {
                    services::machine_config::instance().getCrashReportProperties().removeProperty(
                        texts->key());
                }
                if (!owner->isDebuggerCurrentlyActive(wylId_) &&
                    owner->getPacketTypeCount(WhenToDequeue::DEQUEUE_AT_DEBUG_PROMPT) != 0)
                    owner->setupDebugExit(wylId_);
            });
            utInterruptState::ThrowIfInterruptPending(owner->getInterruptStateData());
            if (isCrashHandlerRegistered()) {
                owner->getCrashAnnotation().setValueNoLock(CrashTexts::sharedAnnotation(texts));
            } else {
                services::machine_config::instance().getCrashReportProperties().resetProperty(
                    texts->key(), CrashTexts::sharedValue(texts));
            }
            // The start, in step with a shutdown, which discards its packets under the queue
            // manager's lock: a packet that a shutdown stopped, or another thread answered, since
            // it was taken never runs. A stopped one ends with the shutdown's answer (status 4),
            // sent once by whichever of the two threads comes first; an answered one keeps its
            // answer.
            if (!owner->checkUnderLock(
                    [this] { return !discarded_.load() && !resultSent_.load(); })) {
                logFinishing("Finishing : stopped before it started ", id_);
                result = resultFor(nullptr, createRuntimeException(inExecutionStatus{4}, false));
            } else if (plugin) {
                result = plugin->execute(ws);
            }
        }
        logRecord(defaultPacketInfoLogger(), logLevel::info, "Executed without runtime error ",
                  id_);
        if (vmContextActive && !services::io::ioFlush() && !svIsTasksMode() && !svIsDNVWorkerMode())
            throw FlushFailure(foundation::core::except::MessageID("NUVRAK:FileIO", "FlushError"));
    } catch (bvn::ShutdownException const& e) {
        logFinishing("Finishing : Got shutdown exception ", id_);
        bool const flag = e.getStatus() == 1 && detail::isSessionOptionUnset();
        result = resultFor(plugin, createRuntimeException(inExecutionStatus{4}, flag));
        throw;
    } catch (Tolvarind::System::FatalException const& e) {
        logFinishing("Finishing : Got fatal exception ", id_);
        result = processUnhandledException(static_cast<std::exception const&>(e));
        throw;
    } catch (Tolvarind::lxe::DebugQuitException const& e) {
        logFinishing("Finishing : Got dbquit exception ", id_);
        result = resultFor(plugin, createRuntimeException(e));
        throw;
    } catch (Tolvarind::lxe::LxeDebugException const& e) {
        logFinishing("Finishing : Got LxeDebugException exception ", id_);
        result = resultFor(plugin, createRuntimeException(e));
        throw;
    } catch (Tolvarind::lxe::PostHandledErrorException const& e) {
        setLastErrorWithStack(
            Tolvarind::QException::QExceptionEnvelope(e.GetError(), nullptr, false));
        logFinishing("Finishing : Got PostHandledErrorException ", id_);
        result = resultFor(plugin, createRuntimeException(e.GetError()));
    } catch (Tolvarind::QException::InterruptExceptionEnvelope const& e) {
        logFinishing("Finishing : Got InterruptExceptionEnvelope ", id_);
        if (handleInterrupt(e)) throw;
    } catch (Tolvarind::System::InterruptException const& e) {
        logFinishing("Finishing : Got InterruptException ", id_);
        if (handleInterrupt(Tolvarind::QException::InterruptExceptionEnvelope(e))) throw;
    } catch (CommandLineParserException const& e) {
        logFinishing("Finishing : Got CommandLineParserException ", id_);
        result = processUnhandledException(
            static_cast<Tolvarind::QException::QExceptionEnvelope const&>(e),
            boost::optional<std::u16string>(e.getCompleteCommandLine()));
    } catch (cmddistributor::RuntimeException const& e) {
        logFinishing("Finishing : Got RuntimeException ", id_);
        result = resultFor(plugin, boost::optional<cmddistributor::RuntimeException>(e));
    } catch (Tolvarind::QException::QExceptionEnvelope const& e) {
        logFinishing("Finishing : Got QExceptionEnvelope ", id_);
        setLastErrorWithStack(e);
        result = processUnhandledException(
            e, plugin ? detail::currentCommandOf(*plugin) : boost::optional<std::u16string>());
    } catch (cmddistributor::ConvertibleToRuntimeException const& e) {
        logFinishing("Finishing : Got ConvertibleToRuntimeException ", id_);
        result = resultFor(plugin, createRuntimeException(e));
    } catch (foundation::core::except::IUserException const& e) {
        setLastErrorWithStack(Tolvarind::QException::QExceptionEnvelope(e, nullptr, false));
        logFinishing("Finishing : Got IUserException ", id_);
        result = processUnhandledException(e);
    } catch (Tolvarind::lxe::DbstepBackoutException const& e) {
        logFinishing("Finishing : Got DbstepBackoutException ", id_);
        result = resultFor(plugin, createRuntimeException(static_cast<std::exception const&>(e)));
        throw;
    } catch (IncompleteCommandException const&) {
        logFinishing("Finishing : Got IncompleteCommandException ", id_);
        detail::requestMoreInput();
        result = resultFor(plugin, createRuntimeException(inExecutionStatus{0}, false));
        throw;
    } catch (std::bad_alloc const& e) {
        logFinishing("Finishing : Got bad alloc exception ", id_);
        result = processUnhandledException(e);
    } catch (std::exception const& e) {
        setLastErrorWithStack(Tolvarind::QException::QExceptionEnvelope(
            "std:exception", foundation::text::utf8ToUtf16(e.what()), nullptr, true));
        logFinishing("Finishing : Got std exception ", id_);
        result = processUnhandledException(e);
    } catch (char const* text) {
        logFinishing("Finishing : Got char* exception ", id_);
        result = processUnhandledException(text);
    } catch (...) {
        logFinishing("Finishing : Got unknown exception ", id_);
        result = processUnhandledException();
    }
    // The end: the capability list is given back, then the scope sends the result and resumes
    // the previous packet, then the owner is let go, the big lock released, and the taken
    // entries dropped (in reverse order of declaration).
}

}  // namespace tzk
