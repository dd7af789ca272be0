#include "nvutil/cmddistributor/Distributor.hpp"

#include <atomic>

#include "nvutil/cmddistributor/IIP.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace nvutil::cmddistributor {
namespace {

std::atomic<DeliverFuncPtr> deliverFn{nullptr};
std::atomic<CancelFuncPtr> cancelFn{nullptr};
std::atomic<RunNowFuncPtr> runNowFn{nullptr};
std::atomic<IsRunNowThreadFuncPtr> isRunNowThreadFn{nullptr};

}  // namespace

IIP::~IIP() = default;

void setDeliverFuncPtr(DeliverFuncPtr f) {
    deliverFn = f;
    tzkhost::testing::Journal::append("cmddistributor setDeliverFuncPtr");
}
void setCancelFuncPtr(CancelFuncPtr f) {
    cancelFn = f;
    tzkhost::testing::Journal::append("cmddistributor setCancelFuncPtr");
}
void setRunNowFuncPtr(RunNowFuncPtr f) {
    runNowFn = f;
    tzkhost::testing::Journal::append("cmddistributor setRunNowFuncPtr");
}
void setIsRunNowThreadFuncPtr(IsRunNowThreadFuncPtr f) {
    isRunNowThreadFn = f;
    tzkhost::testing::Journal::append("cmddistributor setIsRunNowThreadFuncPtr");
}

namespace detail {
DeliverFuncPtr getDeliverFuncPtr() {
    return deliverFn;
}
CancelFuncPtr getCancelFuncPtr() {
    return cancelFn;
}
RunNowFuncPtr getRunNowFuncPtr() {
    return runNowFn;
}
IsRunNowThreadFuncPtr getIsRunNowThreadFuncPtr() {
    return isRunNowThreadFn;
}
}  // namespace detail

}  // namespace nvutil::cmddistributor
