#include "tzk/Status.hpp"

namespace {
int codeBlockStatus = 0;
inExecutionStatus executionStatus = inExecutionStatus{0};
}  // namespace

int mnGetCodeBlockStatus() {
    return codeBlockStatus;
}

int mnSetCodeBlockStatus(int status) {
    int const old = codeBlockStatus;
    codeBlockStatus = status;
    return old;
}

inExecutionStatus mnGetExecutionStatus() {
    return executionStatus;
}

inExecutionStatus mnSetExecutionStatus(inExecutionStatus status) {
    inExecutionStatus const old = executionStatus;
    executionStatus = status;
    return old;
}
