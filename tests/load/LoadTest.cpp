/*
 * Loads the shared library with dlopen and checks that this alone installs its entry points in the
 * host, that explicit initialization and setup repeat the work, and which symbols can be looked
 * up. The host's journal supplies the evidence, so a test clears it before it repeats a step. The
 * library stays loaded between tests.
 */
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "nvutil/cmddistributor/Distributor.hpp"
#include "services/system_events/PpeCondition.hpp"
#include "tzkhost/testing/HostState.hpp"

using tzkhost::testing::Journal;

namespace {

// Loads the library as a host does; it stays loaded for the rest of the process.
void* loadLibrary() {
    // RTLD_NOW makes an unresolved symbol fail here rather than at its first call. Opening an
    // already loaded library again gives the same handle and does not run its initializers a
    // second time.
    void* handle = dlopen(TZK_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    return handle;
}

// Listed in the order in which the calls have to appear in the journal.
std::vector<std::string> const wiring = {
    "cmddistributor setDeliverFuncPtr",
    "cmddistributor setCancelFuncPtr",
    "cmddistributor setRunNowFuncPtr",
    "system_events setDequeueWithNameOnCurrentTzk",
};

void expectWiringFrom(long from) {
    long at = from;
    for (auto const& call : wiring) {
        // Each search starts just past the previous match, so a call that is present but out of
        // order fails too.
        at = Journal::find(call, at);
        ASSERT_GE(at, 0) << call;
        ++at;
    }
}

}  // namespace

TEST(Load, LoadingWiresTheEntryPointsIntoTheHost) {
    // This holds only before the library's first load in the process, so no other test that loads
    // it may run earlier in the same process.
    ASSERT_EQ(nvutil::cmddistributor::detail::getDeliverFuncPtr(), nullptr);
    void* handle = loadLibrary();
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(nvutil::cmddistributor::detail::getDeliverFuncPtr(), nullptr);
    EXPECT_NE(nvutil::cmddistributor::detail::getCancelFuncPtr(), nullptr);
    EXPECT_NE(nvutil::cmddistributor::detail::getRunNowFuncPtr(), nullptr);
    EXPECT_NE(services::system_events::detail::getDequeueWithNameOnCurrentTzk(), nullptr);
    EXPECT_GE(Journal::find("services svSetWS_EventFcns"), 0);
    EXPECT_GE(Journal::find("services svSetWS_WorkProcFcns"), 0);
    expectWiringFrom(0);
}

TEST(Load, InitializeAndSetupRepeatTheWiring) {
    void* handle = loadLibrary();
    ASSERT_NE(handle, nullptr);
    auto deliver = nvutil::cmddistributor::detail::getDeliverFuncPtr();
    // Without this the entries left by loading would satisfy the checks below.
    Journal::clear();

    using Fn = void (*)();
    auto initialize = reinterpret_cast<Fn>(dlsym(handle, "_ZN3tzk10initializeEv"));
    ASSERT_NE(initialize, nullptr);
    initialize();
    EXPECT_GE(Journal::find("services svSetWS_EventFcns"), 0);
    EXPECT_GE(Journal::find("services svSetWS_WorkProcFcns"), 0);
    expectWiringFrom(0);
    // Repeating the wiring must install the same function, not another one.
    EXPECT_EQ(nvutil::cmddistributor::detail::getDeliverFuncPtr(), deliver);

    // Cleared again so that the entries from initialize cannot stand in for those of setup.
    Journal::clear();
    auto setup = reinterpret_cast<Fn>(dlsym(handle, "_ZN3tzk3Tzk15setupTzkFcnPtrsEv"));
    ASSERT_NE(setup, nullptr);
    setup();
    expectWiringFrom(0);
}

TEST(Load, ExportsTheInterfaceAndHidesTheRest) {
    void* handle = loadLibrary();
    ASSERT_NE(handle, nullptr);
    // dlsym compares raw symbol names, so C++ functions are looked up by their mangled form. A
    // changed signature changes the name and fails here.
    for (char const* symbol : {
             "_ZN3tzk3Tzk6createEN6nvutil10contextmgr5WylIDE",
             "_ZN3tzk3Tzk11getInstanceEN6nvutil10contextmgr5WylIDE",
             "_ZN3tzk3Tzk10getCurrentEv",
             "_ZN3tzk10initializeEv",
             "_Z20mnGetExecutionStatusv",
             "_Z20mnSetCodeBlockStatusi",
         }) {
        EXPECT_NE(dlsym(handle, symbol), nullptr) << symbol;
    }
    // The registry's internals are not part of the interface.
    EXPECT_EQ(dlsym(handle, "_ZN3tzk20getCurrentDefaultTzkEv"), nullptr);
}
