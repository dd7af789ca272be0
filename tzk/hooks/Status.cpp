#include "tzk/Status.hpp"

namespace {
// Written at the end of every run: on a cache line of their own, so that the run's writes do
// not evict what the delivering threads read beside them (the registries' holders).
struct alignas(64) Statuses {
    int codeBlock = 0;
    inExecutionStatus execution = inExecutionStatus{0};
};
Statuses statuses;
}  // namespace

int mnGetCodeBlockStatus() {
    return statuses.codeBlock;
}

int mnSetCodeBlockStatus(int status) {
    int const old = statuses.codeBlock;
    statuses.codeBlock = status;
    return old;
}

inExecutionStatus mnGetExecutionStatus() {
    return statuses.execution;
}

inExecutionStatus mnSetExecutionStatus(inExecutionStatus status) {
    inExecutionStatus const old = statuses.execution;
    statuses.execution = status;
    return old;
}
