/*
 * Provides the one service registry of the process and the framework on top of it. Tests steer it
 * through the functions at the end: they stop the framework, invalidate its context or make
 * installations fail, and the reset puts it all back. Every access to the registry's fields here
 * takes its mutex.
 */
#include "foundation/cppmicroservices/Framework.hpp"

#include <stdexcept>

#include "Registry.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Microservices.hpp"

namespace cppmicroservices::detail {

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace cppmicroservices::detail

namespace {

using cppmicroservices::detail::registry;

tzkhost::testing::ResetRegistration const resetFramework([] {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.registrations.clear();
    // A new state object, not the old one switched on again: contexts left over from before an
    // invalidation stay invalid.
    r.frameworkState = std::make_shared<cppmicroservices::detail::ContextState>();
    r.running = true;
    r.installFailuresLeft = 0;
    r.installed.clear();
});

}  // namespace

namespace foundation::cppmicroservices {

std::shared_ptr<::cppmicroservices::Bundle> getFramework() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.running) return nullptr;
    return std::make_shared<::cppmicroservices::Bundle>("System Bundle", r.frameworkState);
}

std::vector<::cppmicroservices::Bundle> installAndStart(std::filesystem::path const& directory) {
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (r.installFailuresLeft > 0) {
            // Counts down one failure per call: after failInstallations(2), two calls throw and
            // the third records its directory.
            --r.installFailuresLeft;
            throw std::runtime_error("could not install the bundles of " + directory.string());
        }
        r.installed.push_back(directory.string());
    }
    tzkhost::testing::Journal::append(
        [&] { return "installAndStart " + directory.generic_string(); });
    // No bundle objects are made; an installation shows only in the recorded directories and the
    // journal.
    return {};
}

}  // namespace foundation::cppmicroservices

namespace tzkhost::testing {

void setFrameworkRunning(bool on) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.running = on;
}

void invalidateBundleContext() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Reaches every holder of this shared state at once, and getFramework goes on handing it out
    // until a reset.
    r.frameworkState->valid = false;
}

void failInstallations(size_t count) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.installFailuresLeft = count;
}

std::vector<std::filesystem::path> installedDirectories() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return {r.installed.begin(), r.installed.end()};
}

}  // namespace tzkhost::testing
