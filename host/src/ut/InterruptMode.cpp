#include "ut/InterruptMode.hpp"

#include "Tolvarind/System.hpp"
#include "tzkhost/testing/HostState.hpp"

using tzkhost::testing::Journal;

namespace {
// Switched on every run: at a fixed offset from the thread pointer (initial-exec).
[[gnu::tls_model("initial-exec")]] thread_local bool interruptEnabled = false;

// Returns the old value so that the guard can keep it. A switch to the mode already set is
// journalled too.
bool switchMode(bool on) {
    bool const previous = interruptEnabled;
    interruptEnabled = on;
    Journal::append(on ? "interrupt mode on" : "interrupt mode off");
    return previous;
}
}  // namespace

utInterruptMode::utInterruptMode(std::shared_ptr<InterruptStateData> const&, Mode mode)
    : previous_(switchMode(mode == on)) {}

utInterruptMode::utInterruptMode(Mode mode) : previous_(switchMode(mode == on)) {}

// Nested guards must end in reverse order on the thread that made them, since the flag is
// thread-local.
utInterruptMode::~utInterruptMode() {
    switchMode(previous_);
}

bool utInterruptMode::isInterruptEnabled() {
    return interruptEnabled;
}

namespace utInterruptState {

void SetTzkInterruptPending(std::shared_ptr<InterruptStateData> const& data, bool pending) {
    if (!data) return;
    data->pending = pending;
    Journal::append(pending ? "interrupt pending=1" : "interrupt pending=0");
}

void ThrowIfInterruptPending(std::shared_ptr<InterruptStateData> const& data) {
    // The exchange tests and clears in one step, so of several threads checking the same data only
    // one throws for a given request.
    if (data && data->pending.exchange(false)) {
        Journal::append("interrupt thrown");
        throw Tolvarind::System::InterruptException();
    }
}

void SetInterruptHandled(bool handled) {
    utGetInterruptStateData()->handled = handled;
    Journal::append(handled ? "interrupt handled=1" : "interrupt handled=0");
}

}  // namespace utInterruptState

void utSetInterruptHandled(bool handled) {
    utInterruptState::SetInterruptHandled(handled);
}

void inRequestLineNoService(std::shared_ptr<InterruptStateData> const& /*state*/) {
    Journal::append("interpreter requestLineNoService");
}
