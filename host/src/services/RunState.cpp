// The host state a packet's run switches: run modes, impersonation, the command window's size,
// output flushing and routing tags.
#include <atomic>
#include <mutex>

#include "nvutil/io/RoutingTags.hpp"
#include "services/RunModes.hpp"
#include "services/io/CommandWindow.hpp"
#include "services/state/Impersonation.hpp"
#include "tzkhost/testing/Execution.hpp"
#include "tzkhost/testing/HostState.hpp"

using tzkhost::testing::Journal;

namespace {

// The flags are atomics, read and written without the mutex. The impersonation pointer and the
// tags are not atomic, so they may be touched only while the mutex is held.
struct RunState {
    std::atomic<bool> tasksMode{false};
    std::atomic<bool> workerMode{false};
    std::atomic<bool> flushSucceeds{true};
    std::atomic<bool> richCommandWindow{false};
    std::atomic<bool> cmdWinDirty{false};
    std::mutex mutex;
    std::shared_ptr<services::state::ImpersonationState> impersonation;
    nvutil::io::routing::Tags tags;
};
// Built on first use and never deleted, so static initializers and code that runs during process
// exit can both reach it. The reference stays valid for the whole process.
RunState& runState() {
    static auto* const s = new RunState;
    return *s;
}

// Must repeat the member initializers above: flushSucceeds goes back to true, the other flags to
// false. A new member of RunState needs a line here too, or its value carries over a reset.
tzkhost::testing::ResetRegistration const resetRunState([] {
    auto& s = runState();
    s.tasksMode = false;
    s.workerMode = false;
    s.flushSucceeds = true;
    s.richCommandWindow = false;
    s.cmdWinDirty = false;
    std::lock_guard lock(s.mutex);
    s.impersonation.reset();
    s.tags.clear();
});

// An absent size becomes "-", which keeps it apart from a real zero: none gives "-", 0 gives "0",
// 80 gives "80".
std::string sizeText(boost::optional<uint64_t> const& v) {
    return v ? std::to_string(*v) : std::string("-");
}

}  // namespace

bool svIsTasksMode() {
    return runState().tasksMode;
}
bool svIsDNVWorkerMode() {
    return runState().workerMode;
}

namespace services::state {

ImpersonationState::ImpersonationState(
    bool inherited, std::shared_ptr<nvutil::cmddistributor::Impersonable> impersonator)
    : inherited_(inherited), impersonator_(std::move(impersonator)) {}

// The state is stored under the mutex and the journal entry is written after it is released. The
// entry reads the parameter, not the stored pointer, so a second caller replacing the state in
// between cannot change what this call records. A null state, or one without an impersonator, is
// journalled as "none". The name is copied element by element into chars, with no encoding
// conversion.
void svSetImpersonator(std::shared_ptr<ImpersonationState> state) {
    {
        std::lock_guard lock(runState().mutex);
        runState().impersonation = state;
    }
    Journal::append([&] {
        if (!state || !state->getImpersonator()) return std::string("impersonator none");
        auto const name = state->getImpersonator()->getName();
        return "impersonator " + std::string(name.begin(), name.end());
    });
}

// Returns a shared owner, so the caller's state stays alive even if svSetImpersonator replaces it
// meanwhile.
std::shared_ptr<ImpersonationState> svGetImpersonator() {
    std::lock_guard lock(runState().mutex);
    return runState().impersonation;
}

}  // namespace services::state

namespace services::io {

void ioSetCustomCommandWindowSize(boost::optional<uint64_t> rows, boost::optional<uint64_t> cols) {
    Journal::append([&] { return "window rows=" + sizeText(rows) + " cols=" + sizeText(cols); });
}

// Records the call and returns the result preset through setFlushSucceeds, true by default.
bool ioFlush() {
    Journal::append("io flush");
    return runState().flushSucceeds;
}

void CmdWinSinkHandle::setDirty(bool dirty) {
    runState().cmdWinDirty = dirty;
    Journal::append(dirty ? "cmdwin dirty=1" : "cmdwin dirty=0");
}

bool CmdWinSinkHandle::isDirty() {
    return runState().cmdWinDirty;
}

}  // namespace services::io

namespace nvutil::io {

bool isRichCommandWindowFeatureEnabled() {
    return runState().richCommandWindow;
}

namespace routing {

// Copies the tags under the lock, so later replacements do not affect the caller's set.
Tags getAllTags() {
    std::lock_guard lock(runState().mutex);
    return runState().tags;
}

void replaceAllTags(Tags const& tags) {
    {
        std::lock_guard lock(runState().mutex);
        runState().tags = tags;
    }
    Journal::append([&] { return "routing tags " + std::to_string(tags.size()); });
}

}  // namespace routing
}  // namespace nvutil::io

namespace tzkhost::testing {

void setTasksMode(bool on) {
    runState().tasksMode = on;
}
void setDNVWorkerMode(bool on) {
    runState().workerMode = on;
}
void setFlushSucceeds(bool ok) {
    runState().flushSucceeds = ok;
}
void setRichCommandWindow(bool on) {
    runState().richCommandWindow = on;
}

}  // namespace tzkhost::testing
