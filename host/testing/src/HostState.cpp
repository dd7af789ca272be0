#include "tzkhost/testing/HostState.hpp"

#include <atomic>
#include <mutex>

namespace tzkhost::testing {

namespace detail {
// Constant-initialised: appends from other files' static initialisers see it set.
constinit std::atomic<bool> journalRecording{true};
}  // namespace detail

namespace {

struct State {
    std::mutex mutex;
    std::vector<std::function<void()>> resets;
    std::vector<std::string> journal;
};

// Made on first use: other files' static initialisers register their resets.
State& state() {
    // Never deleted, so code that runs during static destruction can still use it.
    static State* s = new State;
    return *s;
}

}  // namespace

ResetRegistration::ResetRegistration(std::function<void()> resetPart) {
    std::lock_guard lock(state().mutex);
    state().resets.push_back(std::move(resetPart));
}

void reset() {
    std::vector<std::function<void()>> resets;
    {
        std::lock_guard lock(state().mutex);
        resets = state().resets;
        state().journal.clear();
        detail::journalRecording = true;
    }
    for (auto const& r : resets) r();
}

void Journal::append(std::string entry) {
    if (!recording()) return;
    std::lock_guard lock(state().mutex);
    state().journal.push_back(std::move(entry));
}

void Journal::appendText(char const* entry) {
    append(std::string(entry));
}

void Journal::setRecording(bool on) {
    detail::journalRecording = on;
}

std::vector<std::string> Journal::entries() {
    std::lock_guard lock(state().mutex);
    return state().journal;
}

void Journal::clear() {
    std::lock_guard lock(state().mutex);
    state().journal.clear();
}

long Journal::find(std::string const& prefix, long from) {
    std::lock_guard lock(state().mutex);
    auto const& j = state().journal;
    for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < j.size(); ++i) {
        // Position 0 restricts the match to the entry's start: with "eval a", "reply", "eval b",
        // find("eval", 1) returns 2.
        if (j[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
    }
    return -1;
}

size_t Journal::count(std::string const& prefix) {
    std::lock_guard lock(state().mutex);
    size_t n = 0;
    for (auto const& e : state().journal) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

}  // namespace tzkhost::testing
