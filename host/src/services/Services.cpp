#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "foundation/core/diag/Terminate.hpp"
#include "foundation/crash_handling/LongAnnotation.hpp"
#include "services/Modes.hpp"
#include "services/sysq/Sysq.hpp"
#include "services/system_events/PpeCondition.hpp"
#include "tzkhost/testing/HostKnobs.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "ut/InterruptState.hpp"

using tzkhost::testing::Journal;

namespace {

// Independent flags, each read and written on its own without a lock. The reset below has to
// repeat these defaults, including diagTerminate, which starts as true.
struct Knobs {
    std::atomic<bool> standalone{false};
    std::atomic<bool> automation{false};
    std::atomic<bool> diagTerminate{true};
};
Knobs& knobs() {
    static Knobs k;
    return k;
}

struct Sysq {
    std::mutex mutex;
    sysq::TimedWaitFunction timedWait;
    sysq::DequeueWithNameFunction byName;
    sysq::DequeueUntilFunction until;
    // Shared with the dispatches that run them: a hook taken off meanwhile ends with the last.
    std::vector<std::pair<std::shared_ptr<services::system_events::PpeDispatchHook>, bool>> hooks;
};
// Never destroyed: it owns hooks whose code lives in the library that registered them.
Sysq& sysqState() {
    static Sysq* s = new Sysq;
    return *s;
}

// Null until setDequeueWithNameOnCurrentTzk stores a function, so a reader must be ready for null.
std::atomic<services::system_events::DequeueWithNameOnCurrentTzkFcn> dequeueOnCurrent{nullptr};

// Made at load and never replaced (a reset only lowers its flags, which are atomics): every
// thread reads the pointer without a lock.
std::shared_ptr<InterruptStateData> const interrupts = std::make_shared<InterruptStateData>();

// Knobs and interrupt state go back to their defaults; what the library registered at load
// (its functions and hooks) stays, as it would in the host.
tzkhost::testing::ResetRegistration const resetServices([] {
    knobs().standalone = false;
    knobs().automation = false;
    knobs().diagTerminate = true;
    interrupts->pending = false;
    interrupts->handled = false;
});

}  // namespace

bool svIsStandaloneMode() {
    return knobs().standalone;
}
bool svIsRunningAutomationServer() {
    return knobs().automation;
}
bool fl_diag_terminate() {
    return knobs().diagTerminate;
}

std::shared_ptr<InterruptStateData> utGetInterruptStateData() {
    return interrupts;
}

namespace tzkhost::testing {
void setStandaloneMode(bool on) {
    knobs().standalone = on;
}
void setAutomationServer(bool on) {
    knobs().automation = on;
}
void setDiagTerminate(bool on) {
    knobs().diagTerminate = on;
}
}  // namespace tzkhost::testing

namespace foundation::core::diag {
// Does not return: it writes the failed condition with its location to stderr and aborts, so no
// destructors of the calling frames run.
void terminate(char const* condition, char const* file, int line, char const* function) {
    std::fprintf(stderr, "fatal diagnostic: %s at %s:%d in %s\n", condition, file, line, function);
    std::abort();
}
}  // namespace foundation::core::diag

namespace foundation::crash_handling {

LongAnnotation::LongAnnotation(std::string name, int visibility, std::u16string prefix,
                               std::u16string text)
    : name_(std::move(name)),
      visibility_(visibility),
      prefix_(std::move(prefix)),
      text_(std::move(text)) {}
LongAnnotation::~LongAnnotation() = default;
// The text has two possible forms, wide in text_ and narrow in narrow_. Setting the wide one must
// drop the narrow one, because get() prefers narrow_ whenever it is present.
void LongAnnotation::set(std::u16string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    narrow_.reset();
}
// Copies the text into a shared string and passes it to the overload below, which does the
// locking.
void LongAnnotation::setValueNoLock(std::string const& text) {
    setValueNoLock(std::make_shared<std::string const>(text));
}
// Takes mutex_ itself. It keeps the shared string as it is and leaves the widening to get(), so
// setting a value converts nothing.
void LongAnnotation::setValueNoLock(std::shared_ptr<std::string const> text) {
    std::lock_guard lock(mutex_);
    text_.clear();
    narrow_ = std::move(text);
}
void LongAnnotation::clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
    narrow_.reset();
}
// A narrow value wins even when it is an empty string. Each char becomes one char16_t without any
// decoding, so ASCII text comes through unchanged.
std::u16string LongAnnotation::get() const {
    std::lock_guard lock(mutex_);
    if (narrow_) return std::u16string(narrow_->begin(), narrow_->end());
    return text_;
}

}  // namespace foundation::crash_handling

namespace services::system_events {

PpeDispatchHook::~PpeDispatchHook() = default;

namespace friendAccess {
void setDequeueWithNameOnCurrentTzk(DequeueWithNameOnCurrentTzkFcn f) {
    dequeueOnCurrent = f;
    Journal::append("system_events setDequeueWithNameOnCurrentTzk");
}
}  // namespace friendAccess

namespace detail {
DequeueWithNameOnCurrentTzkFcn getDequeueWithNameOnCurrentTzk() {
    return dequeueOnCurrent;
}
}  // namespace detail

}  // namespace services::system_events

namespace sysq {

void registerTimedWaitFunction(TimedWaitFunction f) {
    {
        std::lock_guard lock(sysqState().mutex);
        sysqState().timedWait = std::move(f);
    }
    Journal::append("sysq registerTimedWaitFunction");
}

// Takes ownership of the hook. Hooks are only ever added to the list, and
// dispatchPendingEventsHooks relies on that when it keeps raw pointers after unlocking.
void addProcessPendingEventsHook(std::unique_ptr<services::system_events::PpeDispatchHook> hook,
                                 bool afterOthers) {
    {
        std::lock_guard lock(sysqState().mutex);
        sysqState().hooks.emplace_back(std::move(hook), afterOthers);
    }
    Journal::append(afterOthers ? "sysq addProcessPendingEventsHook true"
                                : "sysq addProcessPendingEventsHook false");
}

bool removeProcessPendingEventsHook(services::system_events::PpeDispatchHook const* hook) {
    std::shared_ptr<services::system_events::PpeDispatchHook> removed;
    {
        std::lock_guard lock(sysqState().mutex);
        auto& hooks = sysqState().hooks;
        auto const it = std::find_if(hooks.begin(), hooks.end(), [hook](auto const& entry) {
            return entry.first.get() == hook;
        });
        if (it == hooks.end()) return false;
        removed = std::move(it->first);
        hooks.erase(it);
    }
    Journal::append("sysq removeProcessPendingEventsHook");
    // Destroyed outside the lock, unless a dispatch still holds it.
    return true;
}

void setDequeueWithNameFunctions(DequeueWithNameFunction byName, DequeueUntilFunction until) {
    {
        std::lock_guard lock(sysqState().mutex);
        sysqState().byName = std::move(byName);
        sysqState().until = std::move(until);
    }
    Journal::append("sysq setDequeueWithNameFunctions");
}

namespace detail {

// Returns a copy made under the lock, so the caller can run it unlocked and a later registration
// does not disturb the call. It is empty if nothing was registered.
TimedWaitFunction getTimedWaitFunction() {
    std::lock_guard lock(sysqState().mutex);
    return sysqState().timedWait;
}
DequeueWithNameFunction getDequeueWithNameFunction() {
    std::lock_guard lock(sysqState().mutex);
    return sysqState().byName;
}
DequeueUntilFunction getDequeueUntilFunction() {
    std::lock_guard lock(sysqState().mutex);
    return sysqState().until;
}

bool dispatchPendingEventsHooks(bool afterOthers, bool one) {
    std::vector<std::shared_ptr<services::system_events::PpeDispatchHook>> hooks;
    {
        std::lock_guard lock(sysqState().mutex);
        for (auto const& [hook, after] : sysqState().hooks)
            if (after == afterOthers) hooks.push_back(hook);
    }
    bool any = false;
    for (auto const& h : hooks) any = (one ? h->dispatchOne() : h->dispatchAll()) || any;
    return any;
}

// Counts the hooks of both phases together.
size_t processPendingEventsHookCount() {
    std::lock_guard lock(sysqState().mutex);
    return sysqState().hooks.size();
}

}  // namespace detail
}  // namespace sysq
