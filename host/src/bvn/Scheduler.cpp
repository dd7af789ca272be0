/*
 * Runs named one-shot timers on a single worker thread. schedule() puts a timer into the shared
 * state and hands out a Connection; the worker sleeps until the earliest deadline, takes a due
 * timer out of the map and calls it without the mutex. Destroying the Connection withdraws the
 * timer, so a caller has to keep it as long as the callback is wanted. One mutex guards the state,
 * and one condition serves both the worker and the threads that wait for a callback to finish.
 * With the manual clock, time moves only through advance().
 */
#include "nvutil/bvn/Scheduler.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Scheduler.hpp"

namespace bvn::scheduler {

using Clock = std::chrono::steady_clock;

struct SchedulerState {
    struct Timer {
        std::string name;
        // Time still to run, brought up to date by stop() and used by resume(); while the timer
        // counts, the deadline decides.
        Clock::duration left;
        std::optional<Clock::time_point> deadline;  // set while the timer counts
        Scheduler::Callback callback;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::map<uint64_t, Timer> timers;
    // Starts at 1 because 0 means no timer in due() and inFlight.
    uint64_t nextTimer = 1;
    uint64_t inFlight = 0;  // the timer whose callback runs now, 0 when none
    bool stopping = false;
    bool manual = false;
    Clock::time_point manualNow{};
    std::thread::id workerId;
    std::thread worker;

    Clock::time_point now() const { return manual ? manualNow : Clock::now(); }

    // The first counting timer that is due, 0 when none.
    uint64_t due() const {
        auto const t = now();
        // Ids grow with each schedule() call, so among several due timers the oldest goes first,
        // even if another had an earlier deadline.
        for (auto const& [id, timer] : timers)
            if (timer.deadline && *timer.deadline <= t) return id;
        return 0;
    }

    std::optional<Clock::time_point> earliest() const {
        std::optional<Clock::time_point> first;
        for (auto const& [id, timer] : timers)
            if (timer.deadline && (!first || *timer.deadline < *first)) first = timer.deadline;
        return first;
    }

    void run() {
        std::unique_lock lock(mutex);
        workerId = std::this_thread::get_id();
        while (!stopping) {
            if (uint64_t const id = due()) {
                // Out of the map, the timer can no longer be withdrawn or fire twice; inFlight,
                // set under the same lock, lets withdraw() and advance() see that it is running.
                auto node = timers.extract(id);
                inFlight = id;
                lock.unlock();
                tzkhost::testing::Journal::append(
                    [&] { return "scheduler fire " + node.mapped().name; });
                // An exception leaving the thread function would end the process, so it is dropped
                // here.
                try {
                    node.mapped().callback();
                } catch (...) {
                }
                node = {};  // the callback's captures end before waiters are told
                lock.lock();
                inFlight = 0;
                changed.notify_all();
                continue;
            }
            auto const first = earliest();
            // Under the manual clock a deadline means nothing to wait_until, which follows real
            // time; advance() sends the wake-up instead.
            if (first && !manual)
                changed.wait_until(lock, *first);
            else
                changed.wait(lock);
        }
    }

    void withdraw(uint64_t id, bool wait = true) {
        std::unique_lock lock(mutex);
        auto it = timers.find(id);
        if (it != timers.end()) {
            std::string const name = it->second.name;
            // The node outlives the unlock below, so the callback's captures are destroyed without
            // the mutex held.
            auto node = timers.extract(it);
            lock.unlock();
            tzkhost::testing::Journal::append([&] { return "scheduler withdraw " + name; });
            return;
        }
        // The timer is running, has run or was withdrawn before. The worker must not wait: it
        // could be inside this very callback, and the wait would never end.
        if (!wait || std::this_thread::get_id() == workerId) return;
        changed.wait(lock, [&] { return inFlight != id; });
    }
};

Connection::Connection(std::weak_ptr<SchedulerState> state, uint64_t timer)
    : state_(std::move(state)), timer_(timer) {}

Connection::~Connection() {
    disconnect();
}

void Connection::disconnect() {
    if (auto state = state_.lock()) state->withdraw(timer_);
    state_.reset();
}

void Connection::disconnectWithoutWaiting() {
    if (auto state = state_.lock()) state->withdraw(timer_, false);
    state_.reset();
}

bool Connection::isPending() const {
    auto state = state_.lock();
    if (!state) return false;
    std::lock_guard lock(state->mutex);
    return state->timers.count(timer_) != 0;
}

Scheduler::Scheduler() : state_(std::make_shared<SchedulerState>()) {
    state_->worker = std::thread([s = state_.get()] { s->run(); });
}

// The flag is set under the mutex, so the worker cannot miss the wake-up between its check and its
// wait. Timers still in the map do not fire.
Scheduler::~Scheduler() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->changed.notify_all();
    }
    if (state_->worker.joinable()) {
        if (state_->worker.get_id() == std::this_thread::get_id())
            state_->worker.detach();
        else
            state_->worker.join();
    }
}

std::shared_ptr<Scheduler> Scheduler::getBvnScheduler() {
    // Never destroyed: connections may be withdrawn while the process ends.
    static auto* const scheduler = new std::shared_ptr<Scheduler>(std::make_shared<Scheduler>());
    return *scheduler;
}

std::unique_ptr<Connection> Scheduler::schedule(std::string const& name,
                                                std::chrono::milliseconds after,
                                                Callback callback) {
    uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextTimer++;
        // A negative delay is due at once; the journal keeps the number as asked.
        auto const left = std::chrono::duration_cast<Clock::duration>(
            after.count() < 0 ? std::chrono::milliseconds(0) : after);
        state_->timers.emplace(
            id, SchedulerState::Timer{name, left, state_->now() + left, std::move(callback)});
        tzkhost::testing::Journal::append(
            [&] { return "scheduler schedule " + name + " " + std::to_string(after.count()); });
        state_->changed.notify_all();
    }
    return std::unique_ptr<Connection>(new Connection(state_, id));
}

void Scheduler::resume(std::string const& name) {
    std::lock_guard lock(state_->mutex);
    for (auto& [id, timer] : state_->timers)
        if (timer.name == name && !timer.deadline) timer.deadline = state_->now() + timer.left;
    tzkhost::testing::Journal::append([&] { return "scheduler resume " + name; });
    state_->changed.notify_all();
}

// A 200 ms timer stopped after 50 ms keeps 150 in left, and resume() sets its deadline 150 ms
// ahead. An overdue timer that has not fired yet keeps zero.
void Scheduler::stop(std::string const& name) {
    std::lock_guard lock(state_->mutex);
    auto const now = state_->now();
    for (auto& [id, timer] : state_->timers) {
        if (timer.name == name && timer.deadline) {
            timer.left = *timer.deadline > now ? *timer.deadline - now : Clock::duration::zero();
            timer.deadline.reset();
        }
    }
    tzkhost::testing::Journal::append([&] { return "scheduler stop " + name; });
}

void Scheduler::setManualClock(bool manual) {
    std::lock_guard lock(state_->mutex);
    if (manual == state_->manual) return;
    // Counting timers keep the time they have left across the switch of clocks.
    auto const before = state_->now();
    state_->manual = manual;
    auto const after = state_->now();
    // With the steady clock at 1000 ms, a deadline of 1030 and manualNow at 0, the new deadline is
    // 30.
    for (auto& [id, timer] : state_->timers)
        if (timer.deadline) timer.deadline = after + (*timer.deadline - before);
    state_->changed.notify_all();
}

// Returns once everything the step made due has run, so it must not be called from a callback:
// inFlight would stay set.
void Scheduler::advance(std::chrono::milliseconds by) {
    std::unique_lock lock(state_->mutex);
    state_->manualNow += by;
    state_->changed.notify_all();
    state_->changed.wait(lock, [&] { return state_->due() == 0 && state_->inFlight == 0; });
}

namespace {
tzkhost::testing::ResetRegistration const resetScheduler([] {
    Scheduler::getBvnScheduler()->setManualClock(false);
});
}  // namespace

}  // namespace bvn::scheduler

namespace tzkhost::testing {

void setSchedulerManualClock(bool manual) {
    bvn::scheduler::Scheduler::getBvnScheduler()->setManualClock(manual);
}

void advanceSchedulerClock(std::chrono::milliseconds by) {
    bvn::scheduler::Scheduler::getBvnScheduler()->advance(by);
}

}  // namespace tzkhost::testing
