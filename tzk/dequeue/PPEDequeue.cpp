/*
 * Forwards both hooks to the current manager's dequeue, dispatchAll without a limit and
 * dispatchOne with a limit of one.
 */
#include "dequeue/PPEDequeue.hpp"

#include "queue/DefaultTzk.hpp"

namespace tzk::detail {

bool PPEDequeue::dispatchAll() {
    if (auto tzk = getCurrentDefaultTzk()) tzk->dequeue(WhenToDequeue::DEQUEUE_AT_PPE, boost::none);
    return true;
}

bool PPEDequeue::dispatchOne() {
    auto tzk = getCurrentDefaultTzk();
    return tzk ? tzk->dequeue(WhenToDequeue::DEQUEUE_AT_PPE, size_t{1}) : false;
}

}  // namespace tzk::detail
