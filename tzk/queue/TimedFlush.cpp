// Deferred flushes of throttled output buffers: the waiting happens on the manager's flush work
// queue, the flush itself on the interpreter thread through the command distributor.
#include <chrono>
#include <mutex>

#include <boost/thread/thread.hpp>

#include "nvutil/bvn/Future.hpp"
#include "queue/DefaultTzk.hpp"
#include "queue/OrderedWorkQueue.hpp"
#include "ut/InterruptState.hpp"

namespace tzk {

namespace {

using Clock = std::chrono::steady_clock;
using Target = boost::shared_ptr<std::basic_streambuf<char16_t>>;

// The longest single sleep while a flush waits for its deadline.
constexpr std::chrono::nanoseconds longestSleep{864000000000000};

// Waits for the deadline, then submits the flush of the target to the context's interpreter;
// runs on the flush queue's worker and never throws. A failed submission loses this one flush:
// the buffer's next sync asks for another.
void runFlushTask(Target const& target, Clock::time_point deadline, WylID wylid) {
    if (!target) return;
    try {
        cmddistributor::RunOptions options(cmddistributor::WhenToDequeue::DEQUEUE_AT_PPE,
                                           std::u16string(u"Nuvrak.Internal.FlushRunnable"));
        for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
            boost::this_thread::sleep_for(boost::chrono::nanoseconds(
                std::min<std::chrono::nanoseconds>(deadline - now, longestSleep).count()));
        }
        IDType const id = bvn::detail::createID();
        // The future is dropped: nothing waits for the flush.
        cmddistributor::submitAsyncTask(
            wylid,
            [target] {
                if (target) target->pubsync();
            },
            std::move(options), id, "DefaultTzk");
    } catch (...) {
    }
}

}  // namespace

void DefaultTzk::timedFlush(Target target, Clock::time_point deadline) {
    std::call_once(flushQueueOnce_, [this] {
        flushQueue_ =
            foundation::quessar::common::threadutil::OrderedWorkQueue::make("TZK Flush Queue");
    });
    flushQueue_->post([target = std::move(target), deadline, wylid = wylid_] {
        runFlushTask(target, deadline, wylid);
    });
    inRequestLineNoService(getInterruptStateData());
}

}  // namespace tzk
