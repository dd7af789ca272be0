#include "hooks/UserEventCondition.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <boost/lexical_cast.hpp>

#include "common/Log.hpp"
#include "foundation/msg_svc/threadutil/CountedMutex.hpp"
#include "nvutil/bvn/BFL.hpp"
#include "services/system_events/Packet.hpp"
#include "ut/InterruptMode.hpp"

namespace tzk {
namespace {

char const* const delayVariable = "KD_SYSTEM_DISPATCH_DELAY_MS";

// The longest finite time-out the operating-system wait takes: one more is INFINITE.
constexpr DWORD longestTimeout = INFINITE - 1;

// A failed operating-system wait is tried again this many times in a row before it is reported.
constexpr unsigned failedWaitsReported = 3;

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whole milliseconds within what the wait takes: not a number and less than 0 are 0, and no
// finite time turns into INFINITE.
DWORD toTimeout(double ms) {
    if (!(ms > 0)) return 0;
    if (ms >= static_cast<double>(longestTimeout)) return longestTimeout;
    return static_cast<DWORD>(ms);
}

}  // namespace

UserEventCondition::UserEventCondition() : UserEventCondition(&steadyNanos) {}

UserEventCondition::UserEventCondition(Clock clock)
    : clock_(std::move(clock)),
      semaphore_(CreateSemaphoreW(nullptr, 0, 1, nullptr)),
      dispatchDelay_(checkSystemDelayVar()) {
    if (semaphore_ == nullptr) throw std::runtime_error("Unable to create a semaphore");
}

UserEventCondition::~UserEventCondition() {
    CloseHandle(semaphore_);
}

void UserEventCondition::notify() {
    // What the caller changed before notifying is seen by the wait that clears the flag after
    // this exchange, or this exchange finds the flag clear and releases the semaphore.
    if (!wakeupOwed_.exchange(true, std::memory_order_acq_rel))
        ReleaseSemaphore(semaphore_, 1, nullptr);
}

std::optional<long> UserEventCondition::checkSystemDelayVar() {
    TZK_LOG_SCOPE(userEventsLogger());
    char const* text = std::getenv(delayVariable);
    if (text == nullptr) return std::nullopt;
    long value = 0;
    try {
        value = boost::lexical_cast<int32_t>(text);
    } catch (boost::bad_lexical_cast const&) {
        throw std::runtime_error(std::string("Cannot read environment variable ") + delayVariable);
    }
    if (value == 0) return std::nullopt;
    if (value < 1 || value > 60000) {
        throw std::runtime_error(std::string("Environment variable ") + delayVariable + ": " +
                                 std::to_string(value) + " is out of bounds.");
    }
    return value;
}

void UserEventCondition::dispatchPendingMessages() {
    long const delayMs =
        dispatchDelay_ ? *dispatchDelay_ : (svIsRunningAutomationServer() ? 1 : 1000);
    int64_t const now = clock_();
    if (lastPump_ + int64_t{delayMs} * 1000000 >= now) return;
    int64_t const sliceEnd = now + 1000000;
    std::optional<int> quit;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quit = static_cast<int>(msg.wParam);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        if (clock_() >= sliceEnd) break;
    }
    // The quit request belongs to the host's own loop.
    if (quit) PostQuitMessage(*quit);
    lastPump_ = clock_();
}

void UserEventCondition::handleOneMessage() {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return;
    if (msg.message == WM_QUIT) {
        // Not acted on here: the host's loop sees the request again, with its exit code, once
        // it runs its queued packets.
        int const exitCode = static_cast<int>(msg.wParam);
        auto requit = [exitCode] { PostQuitMessage(exitCode); };
        services::system_events::detail::enqueuePacket(
            std::make_unique<services::system_events::detail::TypedPacket<decltype(requit)>>(
                winMsgDequeueStream(), std::move(requit)));
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

bool UserEventCondition::timed_wait_impl(std::chrono::duration<double, std::milli>&& d,
                                         boost::optional<InputSource> const& source) {
    double const ms = d.count();
    bool const unlimited = std::isinf(ms) && ms > 0;
    DWORD timeout = unlimited ? INFINITE : toTimeout(ms);
    // A fixed deadline: handling messages never stretches the wait beyond d.
    double const deadline = static_cast<double>(clock_()) + (ms > 0 ? ms * 1e6 : 0.0);
    HANDLE const handles[2] = {semaphore_, source ? source->handle : nullptr};
    DWORD n = source ? 2 : 1;
    unsigned failures = 0;
    bool woken = false;
    for (;;) {
        // An interrupt that is already pending ends the wait before it sleeps.
        utInterruptState::ThrowIfInterruptPending(interruptStateData());
        DWORD result = WAIT_FAILED;
        {
            foundation::msg_svc::threadutil::ReleaseCountedMutexGuard release(
                *nvutil::bvn::getBFL());
            result =
                MsgWaitForMultipleObjectsEx(n, handles, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        }
        if (result == WAIT_OBJECT_0) {
            // The owed wake-up is taken: the next notification releases the semaphore again.
            // Cleared before the caller looks at the queue, which then sees what a notification
            // that found the flag still set was about.
            wakeupOwed_.exchange(false, std::memory_order_acq_rel);
            woken = true;
            break;
        }
        bool const sourceFired = n == 2 && result == WAIT_OBJECT_0 + 1;
        if (sourceFired && source->callback) {
            source->callback(source->handle);
            woken = true;
            break;
        }
        // A source without a callback is left out of the rest of the wait: a handle that
        // stays signalled would otherwise end every wait at once.
        if (sourceFired) n = 1;
        bool const failed = !sourceFired && result != n && result != WAIT_TIMEOUT;
        failures = failed ? failures + 1 : 0;
        if (failures >= failedWaitsReported) {
            logRecord(userEventsLogger(), logLevel::misuse,
                      "the wait for user events failed, result=", result);
            utInterruptState::ThrowIfInterruptPending(interruptStateData());
            throw std::runtime_error("The wait for user events failed");
        }
        bool const input = !sourceFired && result == n;
        if (input) handleOneMessage();
        if (!unlimited) {
            double const now = static_cast<double>(clock_());
            if (now >= deadline) {
                // True after a pass that handled a message.
                woken = input;
                break;
            }
            timeout = toTimeout((deadline - now) / 1e6);
        }
        if (result == WAIT_TIMEOUT) break;
    }
    utInterruptState::ThrowIfInterruptPending(interruptStateData());
    return woken;
}

std::unique_ptr<services::system_events::PpeCondition> makeUserEventCondition() {
    return std::make_unique<UserEventCondition>();
}

}  // namespace tzk
