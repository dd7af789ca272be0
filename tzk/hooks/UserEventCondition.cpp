#include "hooks/UserEventCondition.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <boost/lexical_cast.hpp>

namespace tzk {
namespace {

char const* const delayVariable = "KD_SYSTEM_DISPATCH_DELAY_MS";

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

UserEventCondition::UserEventCondition()
    : semaphore_(CreateSemaphoreW(nullptr, 0, 1, nullptr)), dispatchDelay_(checkSystemDelayVar()) {
    if (semaphore_ == nullptr) throw std::runtime_error("Unable to create a semaphore");
}

UserEventCondition::~UserEventCondition() {
    CloseHandle(semaphore_);
}

void UserEventCondition::notify() {
    ReleaseSemaphore(semaphore_, 1, nullptr);
}

std::optional<long> UserEventCondition::checkSystemDelayVar() {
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
    int64_t const now = steadyNanos();
    if (lastPump_ + delayMs * 1000000 >= now) return;
    lastPump_ = steadyNanos();
}

bool UserEventCondition::timed_wait_impl(std::chrono::duration<double, std::milli>&& d,
                                         boost::optional<InputSource> const& source) {
    double const ms = d.count();
    DWORD timeout = INFINITE;
    if (!std::isinf(ms) || ms < 0) {
        timeout = ms <= 0 ? 0 : static_cast<DWORD>(std::min(ms, 4294967294.0));
    }
    HANDLE handles[2] = {semaphore_, source ? source->handle : nullptr};
    DWORD const n = source ? 2 : 1;
    bool woken = false;
    for (;;) {
        DWORD const result = MsgWaitForMultipleObjectsEx(n, handles, timeout, QS_ALLINPUT, 4);
        if (result == WAIT_OBJECT_0) {
            woken = true;
            break;
        }
        if (result == WAIT_OBJECT_0 + 1 && source && source->callback) {
            source->callback(source->handle);
            woken = true;
            break;
        }
        if (result == WAIT_TIMEOUT) break;
    }
    return woken;
}

std::unique_ptr<services::system_events::PpeCondition> makeUserEventCondition() {
    return std::make_unique<UserEventCondition>();
}

}  // namespace tzk
