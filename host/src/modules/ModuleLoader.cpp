/*
 * Simulates module loading: a load opens nothing, records the requested path and reports success
 * or a failure that a test has armed. One mutex guards this state, and the reset callback clears
 * it. The path helpers beside it do ask the real system, one for the library that holds an
 * address, the other for the resolved form of a path.
 */
#include "foundation/modules/ModuleLoader.hpp"

#include <dlfcn.h>

#include <mutex>
#include <system_error>
#include <vector>

#include "fl/i18n/MessageCatalog.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Modules.hpp"

namespace {

struct LoaderState {
    std::mutex mutex;
    size_t failuresLeft = 0;
    std::u16string failureText;
    std::u16string lastError;
    std::vector<std::u16string> requested;
};

LoaderState& state() {
    static LoaderState s;
    return s;
}

// Stands in for the handle of a loaded library; never dereferenced.
int loadedModule;

tzkhost::testing::ResetRegistration const resetModules([] {
    LoaderState& s = state();
    std::lock_guard lock(s.mutex);
    s.failuresLeft = 0;
    s.failureText.clear();
    s.lastError.clear();
    s.requested.clear();
});

}  // namespace

void* utGetModule(std::u16string const& path, int* status) {
    LoaderState& s = state();
    bool fail = false;
    {
        std::lock_guard lock(s.mutex);
        s.requested.push_back(path);
        // After failNextLoads(2, text) the next two calls fail and the third succeeds. A success
        // leaves lastError as it was, so the text of the last failure stays readable until a
        // reset.
        if (s.failuresLeft > 0) {
            --s.failuresLeft;
            s.lastError = s.failureText;
            fail = true;
        }
    }
    // The outcome is kept in a local, so the journal is called with the mutex already released.
    tzkhost::testing::Journal::append(
        [&] { return "module load " + fl::i18n::to_string(path) + (fail ? " failed" : ""); });
    if (status != nullptr) *status = fail ? 1 : 0;
    return fail ? nullptr : &loadedModule;
}

std::u16string utLastLibraryError() {
    LoaderState& s = state();
    std::lock_guard lock(s.mutex);
    return s.lastError;
}

namespace fl::i18n::detail {
std::filesystem::path get_module_path_from_address(void const* address) {
    Dl_info info{};
    // Unlike many C calls, dladdr returns 0 on failure. An address outside any loaded object gives
    // an empty path.
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    return std::filesystem::path(info.dli_fname);
}
}  // namespace fl::i18n::detail

namespace fl::filesystem {
std::filesystem::path canonical(std::filesystem::path const& path) {
    std::error_code error;
    // The overload with an error code does not throw for a path that doesn't exist. The fallback
    // then folds dots by text alone, without following links: "/a/../b" becomes "/b".
    auto resolved = std::filesystem::canonical(path, error);
    if (!error) return resolved;
    return std::filesystem::absolute(path).lexically_normal();
}
}  // namespace fl::filesystem

namespace tzkhost::testing {

void Modules::failNextLoads(size_t count, std::u16string const& error) {
    LoaderState& s = state();
    std::lock_guard lock(s.mutex);
    // Replaces what is left of an earlier count instead of adding to it; 0 disarms the failures.
    s.failuresLeft = count;
    s.failureText = error;
}

std::vector<std::u16string> Modules::requested() {
    LoaderState& s = state();
    std::lock_guard lock(s.mutex);
    return s.requested;
}

}  // namespace tzkhost::testing
