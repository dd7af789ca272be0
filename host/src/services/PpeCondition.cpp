#include "services/system_events/PpeCondition.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "ut/InterruptState.hpp"

namespace services::system_events {

namespace {

constexpr int64_t noDeadline = std::numeric_limits<int64_t>::min();

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The steady-clock nanoseconds 'd' from now, or none when d is not finite or the sum does not
// fit the clock.
boost::optional<int64_t> deadlineAfter(PpeCondition::Milliseconds d) {
    double const nanos = d.count() * 1e6;
    if (!std::isfinite(nanos)) return boost::none;
    double const deadline = static_cast<double>(steadyNanos()) + std::max(nanos, 0.0);
    // 2^63 is the first double past the clock's range.
    if (deadline >= 9223372036854775808.0) return boost::none;
    return static_cast<int64_t>(deadline);
}

}  // namespace

PpeCondition::PpeCondition() : interrupts_(utGetInterruptStateData()), sleepDeadline_(noDeadline) {}
PpeCondition::~PpeCondition() = default;

void PpeCondition::wait(boost::optional<InputSource> const& source) {
    timed_wait_impl(Milliseconds(std::numeric_limits<double>::infinity()), source);
}

void PpeCondition::setRunDuringPauseFunc(RunDuringPauseFunc f) {
    runDuringPause_ = f;
}

bool PpeCondition::timed_wait(Milliseconds d, boost::optional<InputSource> const& source) {
    return timed_wait_impl(std::move(d), source);
}

boost::optional<PpeCondition::Milliseconds> PpeCondition::getRemainingSleepDuration() const {
    int64_t const deadline = sleepDeadline_.load();
    if (deadline == noDeadline) return boost::none;
    int64_t const left = deadline - steadyNanos();
    return Milliseconds(left > 0 ? static_cast<double>(left) / 1e6 : 0.0);
}

PpeCondition::SleepDeadline::SleepDeadline(PpeCondition& condition, Milliseconds d)
    : condition_(condition),
      previous_(condition.sleepDeadline_.exchange(deadlineAfter(d).value_or(noDeadline))) {}

PpeCondition::SleepDeadline::~SleepDeadline() {
    condition_.sleepDeadline_ = previous_;
}

void PpeCondition::sleep_impl(Milliseconds d, SleepOptions const& options) {
    if (!(d.count() > 0)) return;
    // A duration that the clock cannot hold sleeps like +infinity.
    boost::optional<int64_t> const end = deadlineAfter(d);
    // One wake-up may stand for several packets, and another wait (one before the sleep, or one
    // nested in a pause packet's run) may have taken it: the pause work runs before the first
    // wait, and again instead of a wait for as long as it says that work is still queued.
    bool queued = additionalWorkDuringSleep(options);
    for (;;) {
        if (options.until && options.until()) return;
        Milliseconds left(std::numeric_limits<double>::infinity());
        if (end) {
            int64_t const now = steadyNanos();
            if (now >= *end) return;
            left = Milliseconds(static_cast<double>(*end - now) / 1e6);
        }
        if (queued || timed_wait_impl(std::move(left), options.source)) {
            queued = additionalWorkDuringSleep(options);
        }
    }
}

bool PpeCondition::additionalWorkDuringSleep(SleepOptions const&) {
    RunDuringPauseFunc const f = runDuringPause_.load();
    return f != nullptr && f(boost::none);
}

}  // namespace services::system_events
