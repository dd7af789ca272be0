// The workspace's work-procedure callbacks: the host keeps what the library installed and
// forwards its components' registrations to it.
#include <atomic>

#include "services/WorkspaceWorkProcs.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace services {

namespace {
std::atomic<WS_WorkProcFcn> addFcn{nullptr};     // atomic, any thread
std::atomic<WS_WorkProcFcn> removeFcn{nullptr};  // atomic, any thread
}  // namespace

void svSetWS_WorkProcFcns(WS_WorkProcFcn add, WS_WorkProcFcn remove) {
    addFcn = add;
    removeFcn = remove;
    tzkhost::testing::Journal::append("services svSetWS_WorkProcFcns");
}

namespace detail {

int addWorkProc(WS_WorkProc fn, void* data) {
    WS_WorkProcFcn const f = addFcn.load();
    return f == nullptr ? -1 : f(fn, data);
}

int removeWorkProc(WS_WorkProc fn, void* data) {
    WS_WorkProcFcn const f = removeFcn.load();
    return f == nullptr ? -1 : f(fn, data);
}

}  // namespace detail

}  // namespace services
