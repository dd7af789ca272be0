#include "SampleHost.hpp"

#include <future>
#include <limits>

#include <boost/make_shared.hpp>

#include "Tolvarind/QException.hpp"
#include "Tolvarind/System.hpp"
#include "foundation/msg_svc/threadutil/CountedMutex.hpp"
#include "interpreter/Evaluation.hpp"
#include "interpreter/Hooks.hpp"
#include "nvutil/cmddistributor/IIPEnqueueMessage.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "services/WorkspaceEvents.hpp"
#include "services/system_events/PpeCondition.hpp"
#include "tzk/CommandLineChecks.hpp"
#include "tzk/FEvalPlugin.hpp"
#include "tzk/PacketInfo.hpp"
#include "tzk/PluginRegistry.hpp"
#include "ut/InterruptMode.hpp"
#include "ut/InterruptState.hpp"

namespace tzkhost::sample {

namespace cmd = nvutil::cmddistributor;

namespace {

// The address of the sample host's requester, that the answers come back to.
std::string const requesterAddress = "sample-host";

// The name of the pending-events tasks that the host's loop runs as user events.
std::u16string const userEventName = u"user event";

// The host's evaluation of a typed command line: an incomplete block is reported back to the
// queue (which keeps the text until the block is complete), an invalid one as a parse error.
inExecutionStatus evaluateTyped(std::u16string const& text, inWorkSpace_tag* const ws) {
    tzk::checkCompleteAndValid(text);
    int localReturn = 0;
    return inEvalCmdWithLocalReturnInDesiredWSAndPublishEvents(text, &localReturn, false, false, ws,
                                                               EvalSource{5});
}

tzk::BaseTzkPlugin* makeFunctionCallPlugin(tzk::PluginOptions options, tzk::WylID const&) {
    return new tzk::DefaultFEvalPlugin(std::move(options));
}

}  // namespace

SampleHost::SampleHost(tzk::WylID context)
    : functionCalls_(tzk::PacketInfo::registerPlugin2("feval", &makeFunctionCallPlugin, false)),
      ownRequests_(
          tzk::PacketInfo::registerPlugin2("packaged_task", &tzk::createPackagedTaskPlugin, false)),
      context_(context),
      requester_(requesterAddress,
                 [this](uint64_t request, Reply const& reply) { onReply(request, reply); }) {
    std::promise<void> ready;
    auto started = ready.get_future();
    interpreter_ = std::thread([this, &ready] { interpreterLoop(ready); });
    try {
        started.get();
    } catch (...) {
        // The queue manager could not be made, and the interpreter thread leaves.
        interpreter_.join();
        throw;
    }
}

SampleHost::~SampleHost() {
    stop_ = true;
    manager_->requestWakeup();
    interpreter_.join();
}

void SampleHost::interpreterLoop(std::promise<void>& ready) {
    interpreterId_.store(std::this_thread::get_id());
    // The runtime context lives on the interpreter thread; when the thread leaves it, the
    // context ends and its queue manager is shut down.
    nvutil::vm::VirtualMachineScope vm(context_, tzk::BvnID(context_.value));
    try {
        manager_ = tzk::Tzk::create(context_);
    } catch (...) {
        ready.set_exception(std::current_exception());
        return;
    }
    // Start-up: only bootstrap work may run until the host is ready, then everything.
    manager_->setPermissionLevel(tzk::BOOTSTRAP_ONLY);
    manager_->dequeue(tzk::WhenToDequeue::DEQUEUE_AT_BOOTSTRAP, boost::none);
    manager_->setPermissionLevel(tzk::ALL);
    // The interpreter tests for Ctrl-C between statements while interrupts are taken (while a
    // packet runs); a pause ends on Ctrl-C as every wait of the queue does.
    auto const interrupts = manager_->getInterruptStateData();
    interpreter::setInterruptPoll([interrupts] {
        if (utInterruptMode::isInterruptEnabled())
            utInterruptState::ThrowIfInterruptPending(interrupts);
    });
    interpreter::setPauseHook([this](double seconds) { pause(seconds); });
    // The prompt takes interrupts: a Ctrl-C that no cancel asked for ends the running command
    // with the interrupt error, printed, and comes back out of the dequeue to here.
    utInterruptMode const interruptsTaken(interrupts, utInterruptMode::on);
    ready.set_value();
    while (!stop_.load()) {
        try {
            promptOnce();
        } catch (Tolvarind::System::InterruptException const&) {
            // Ctrl-C: the command that ran has been answered with its interrupt error, or the
            // interpreter was idle; the prompt comes back.
        } catch (Tolvarind::QException::InterruptExceptionEnvelope const&) {
        }
    }
    interpreter::setPauseHook(nullptr);
    interpreter::setInterruptPoll(nullptr);
}

void SampleHost::promptOnce() {
    // The interpreter's prompt: an incomplete line leaves the prompt asking for more.
    static_cast<tzk::TzkQE&>(*manager_).qeDequeue(boost::none, cmd::TZK_STREAM_ANY, &evaluateTyped);
    bool const waiting = manager_->isWaitingForAnotherPacket();
    {
        std::lock_guard lock(mutex_);
        idle_ = waiting;
    }
    changed_.notify_all();
    if (!waiting) return;
    manager_->getPpeCondition()->timed_wait(std::chrono::milliseconds(200));
    // The host's message loop asks for one user event at a time while the interpreter is
    // idle; only this thread takes them, so one that is seen queued is there to run.
    while (!stop_.load() && manager_->hasPacketsWithName({userEventName}))
        services::detail::processOneUserEvent();
}

void SampleHost::pause(double seconds) {
    {
        std::lock_guard lock(mutex_);
        pausing_ = true;
    }
    changed_.notify_all();
    struct EndPause {
        SampleHost& host;
        ~EndPause() {
            std::lock_guard lock(host.mutex_);
            host.pausing_ = false;
        }
    } const end{*this};
    manager_->sleep(std::chrono::duration<double>(seconds));
}

void SampleHost::interrupt() {
    utInterruptState::SetTzkInterruptPending(manager_->getInterruptStateData(), true);
    manager_->requestWakeup();
}

uint64_t SampleHost::deliver(boost::shared_ptr<cmd::IIP const> iip,
                             std::chrono::milliseconds maxRunTime, tzk::WhenToDequeue mode,
                             std::u16string name) {
    cmd::IIPEnqueueMessage::Fields f;
    f.iip = std::move(iip);
    f.wylid = context_;
    f.mode = mode;
    f.dynamicName = std::move(name);
    f.maxRunTime = maxRunTime;
    {
        std::lock_guard lock(mutex_);
        idle_ = false;
    }
    // A request that cannot be queued is answered before deliver returns.
    std::lock_guard lock(delivering_);
    f.id = idOf(nextRequest_++);
    return requester_.deliver(std::move(f));
}

uint64_t SampleHost::deliverLine(std::u16string const& line) {
    return deliver(boost::make_shared<cmd::EvalIIP const>(line, cmd::TzkStreamID{0}), noTimeLimit);
}

uint64_t SampleHost::deliverTask(std::function<boost::any()> task,
                                 std::chrono::milliseconds maxRunTime,
                                 std::u16string const& source) {
    auto iip = boost::make_shared<cmd::PackagedTaskIIP const>(
        cmd::PackagedTaskIIP::Function(std::move(task)), "packaged_task, no wyl",
        cmd::TzkStreamID{1}, source);
    return deliver(std::move(iip), maxRunTime);
}

uint64_t SampleHost::deliverCall(cmd::FEvalIIP::Call call) {
    return deliver(boost::make_shared<cmd::FEvalIIP const>(std::move(call), cmd::TzkStreamID{1}),
                   noTimeLimit);
}

uint64_t SampleHost::deliverEventTask(std::function<boost::any()> task, tzk::WhenToDequeue mode,
                                      std::u16string const& source) {
    auto iip = boost::make_shared<cmd::PackagedTaskIIP const>(
        cmd::PackagedTaskIIP::Function(std::move(task)), "packaged_task, no wyl",
        cmd::TzkStreamID{1}, source);
    bool const userEvent = mode == tzk::WhenToDequeue::DEQUEUE_AT_PPE;
    return deliver(std::move(iip), noTimeLimit, mode, userEvent ? userEventName : u"");
}

int SampleHost::cancel(uint64_t request, bool ifRunning) {
    return requester_.cancel(idOf(request), ifRunning);
}

void SampleHost::onReply(uint64_t request, Reply const& reply) {
    // An answer sent from the interpreter thread comes after its packet kept or cleared the
    // pending text, which only that thread may read.
    bool const onInterpreter = std::this_thread::get_id() == interpreterId_.load();
    std::u16string pending = onInterpreter ? manager_->getIncompleteCommand() : std::u16string();
    {
        std::lock_guard lock(mutex_);
        // The requester receives the answers to this host's requests only; each is kept until
        // it is taken.
        replies_[request] = reply;
        if (onInterpreter) pending_ = std::move(pending);
    }
    changed_.notify_all();
}

std::u16string SampleHost::pendingText() {
    std::lock_guard lock(mutex_);
    return pending_;
}

SampleHost::Reply SampleHost::waitForReply(uint64_t request) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return replies_.count(request) != 0; });
    auto const taken = replies_.extract(request);
    return taken.mapped();
}

size_t SampleHost::repliesHeld() {
    std::lock_guard lock(mutex_);
    return replies_.size();
}

void SampleHost::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return idle_; });
}

void SampleHost::waitUntilPausing() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pausing_; });
}

bool SampleHost::isPausing() {
    std::lock_guard lock(mutex_);
    return pausing_;
}

}  // namespace tzkhost::sample
