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

struct RunState {
    std::atomic<bool> tasksMode{false};
    std::atomic<bool> workerMode{false};
    std::atomic<bool> flushSucceeds{true};
    std::atomic<bool> richCommandWindow{false};
    std::atomic<bool> cmdWinDirty{false};
    std::mutex mutex;
    std::shared_ptr<services::state::ImpersonationState> impersonation;  // guarded by mutex
    nvutil::io::routing::Tags tags;                                      // guarded by mutex
    // Whether an impersonator is set and whether any tag is: written under mutex with what they
    // describe, read without it, so that a run that finds nothing set takes no lock.
    std::atomic<bool> impersonated{false};
    std::atomic<bool> tagged{false};
};
// Built on first use and never deleted, so static initializers and code that runs during process
// exit can both reach it. The reference stays valid for the whole process.
RunState& runState() {
    static auto* const s = new RunState;
    return *s;
}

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
    s.impersonated = false;
    s.tagged = false;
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

namespace {

// Sets (or clears) the impersonator under the run state's mutex and journals it; out of line,
// so that clearing what is not set, on every run, keeps only a test and a journal look.
[[gnu::noinline]] void setImpersonation(RunState& s, std::shared_ptr<ImpersonationState> state) {
    {
        std::lock_guard lock(s.mutex);
        s.impersonation = state;
        s.impersonated = static_cast<bool>(state);
    }
    Journal::append([&] {
        if (!state || !state->getImpersonator()) return std::string("impersonator none");
        auto const name = state->getImpersonator()->getName();
        return "impersonator " + std::string(name.begin(), name.end());
    });
}

}  // namespace

void svSetImpersonator(std::shared_ptr<ImpersonationState> state) {
    RunState& s = runState();
    // Clearing what is not set changes nothing.
    if (state || s.impersonated) {
        setImpersonation(s, std::move(state));
    } else {
        Journal::append("impersonator none");
    }
}

std::shared_ptr<ImpersonationState> svGetImpersonator() {
    RunState& s = runState();
    if (!s.impersonated) return nullptr;
    std::lock_guard lock(s.mutex);
    return s.impersonation;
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

Tags getAllTags() {
    RunState& s = runState();
    if (!s.tagged) return {};
    std::lock_guard lock(s.mutex);
    return s.tags;
}

void replaceAllTags(Tags const& tags) {
    {
        RunState& s = runState();
        std::lock_guard lock(s.mutex);
        s.tags = tags;
        s.tagged = !s.tags.empty();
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
