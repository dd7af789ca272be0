#include "nvutil/cmddistributor/RequestIdAdapter.hpp"

#include "eventmgr/EventText.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace nvutil::cmddistributor {
namespace {

// Read and written on every run: at a fixed offset from the thread pointer (initial-exec).
[[gnu::tls_model("initial-exec")]] thread_local IDType currentRequestId;

// A reset runs on the test's thread: that thread's identifier starts over.
tzkhost::testing::ResetRegistration const resetRequestId([] { currentRequestId = IDType(); });

}  // namespace

IDType RequestIdAdapter::getRequestId() const {
    return currentRequestId;
}

void RequestIdAdapter::setRequestId(IDType id) {
    currentRequestId = id;
    tzkhost::testing::Journal::append([&] { return "requestId " + eventmgr::formatID(id); });
}

}  // namespace nvutil::cmddistributor
