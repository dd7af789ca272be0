#include "TzkHost.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "foundation/msg_svc/exchange/Routing.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "services/system_events/PpeCondition.hpp"
#include "tzkhost/testing/Events.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Replies.hpp"

namespace bench {

namespace exchange = foundation::msg_svc::exchange;
namespace cmd = nvutil::cmddistributor;

void quietHost() {
    tzkhost::testing::reset();
    tzkhost::testing::Journal::setRecording(false);
    tzkhost::testing::setReplyRecording(false);
    tzkhost::testing::setPublicationRecording(false);
    tzkhost::testing::setReplyObserver(
        [](auto const&, auto const&) { ReplyCounter::instance().add(); });
}

ReplyCounter& ReplyCounter::instance() {
    static ReplyCounter counter;
    return counter;
}

namespace {

// Blocks while the word holds 'expected', as a future's wait does: without spinning first (as
// std::atomic's wait does), which would give the requester an edge that the baselines lack.
void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void futexWakeAll(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

}  // namespace

void ReplyCounter::add() {
    // The waiter stores its target before it reads the count, and this adds before it reads the
    // target (both sequentially consistent): either the waiter reads the new count, or this
    // reads its target and wakes it.
    uint64_t const now = count_.fetch_add(1) + 1;
    if (now >= target_.load()) {
        wakes_.fetch_add(1);
        futexWakeAll(wakes_);
    }
}

void ReplyCounter::waitFor(uint64_t n) {
    target_.store(n);
    for (;;) {
        // Read before the count: a wake between the two makes the wait return at once.
        uint32_t const wakes = wakes_.load();
        if (count_.load() >= n) break;
        futexWait(wakes_, wakes);
    }
    target_.store(UINT64_MAX);
}

cmd::IIPEnqueueMessage taskMessage(uint64_t request, tzk::WylID context,
                                   boost::function<boost::any()>&& task) {
    // The fields are filled in the message itself, which is returned as it is.
    cmd::IIPEnqueueMessage message;
    cmd::IIPEnqueueMessage::Fields& f = message.fields();
    f.iip = cmd::PackagedTaskIIP::make(std::move(task));
    f.id = tzk::IDType(request, 1);
    f.wylid = context;
    f.mode = cmd::WhenToDequeue::DEQUEUE_AT_PROMPT;
    f.maxRunTime = std::chrono::milliseconds(-1);
    return message;
}

void deliverMessage(uint64_t request, cmd::IIPEnqueueMessage&& message) {
    tzk::DefaultTzk::deliver(exchange::Routing(exchange::Address("bench"), request),
                             std::move(message));
}

void deliverTask(uint64_t request, tzk::WylID context, boost::function<boost::any()>&& task) {
    deliverMessage(request, taskMessage(request, context, std::move(task)));
}

tzk::WylID nextContext() {
    static std::atomic<uint64_t> next{100};
    return tzk::WylID(next.fetch_add(1));
}

OwnContext::OwnContext() : context_(nextContext()) {
    quietHost();
    vm_ = std::make_unique<nvutil::vm::VirtualMachineScope>(context_, tzk::BvnID(context_.value));
    manager_ = tzk::DefaultTzk::create(context_, tzk::BvnID(context_.value));
}

OwnContext::~OwnContext() {
    manager_->shutdown();
}

void OwnContext::runUntil(uint64_t replies) {
    while (ReplyCounter::instance().count() < replies)
        manager_->dequeue(boost::none, cmd::TZK_STREAM_ANY, tzk::InterpreterEvalFunction());
}

TzkHost::TzkHost() : context_(nextContext()) {
    std::promise<void> ready;
    auto started = ready.get_future();
    interpreter_ = std::thread([this, &ready] { interpreterLoop(ready); });
    started.wait();
}

TzkHost::~TzkHost() {
    stop_ = true;
    manager_->requestWakeup();
    interpreter_.join();
}

void TzkHost::interpreterLoop(std::promise<void>& ready) {
    pthread_setname_np(pthread_self(), "interpreter");
    nvutil::vm::VirtualMachineScope vm(context_, tzk::BvnID(context_.value));
    manager_ = tzk::DefaultTzk::create(context_, tzk::BvnID(context_.value));
    auto const condition = manager_->getPpeCondition();
    ready.set_value();
    while (!stop_.load()) {
        manager_->dequeue(boost::none, cmd::TZK_STREAM_ANY, tzk::InterpreterEvalFunction());
        if (manager_->isWaitingForAnotherPacket() && !stop_.load())
            condition->timed_wait(std::chrono::milliseconds(200));
    }
    manager_->shutdown();
}

}  // namespace bench
