#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/HostExport.hpp"
#include "services/system_events/PpeCondition.hpp"

// The host's system queue: the waits and pending-events hooks that the input-queue library
// registers.
namespace sysq {

using TimedWaitFunction = std::function<void(std::chrono::milliseconds const&)>;
using DequeueWithNameFunction = std::function<void(std::u16string)>;
using DequeueUntilFunction = std::function<void(std::u16string, std::function<bool()>)>;

TZKHOST_API void registerTimedWaitFunction(TimedWaitFunction f);
// Takes ownership of the hook; 'afterOthers' says where the host runs it.
TZKHOST_API void addProcessPendingEventsHook(
    std::unique_ptr<services::system_events::PpeDispatchHook> hook, bool afterOthers);
// Takes an added hook off and destroys it, at once or, while a dispatch runs it, when that
// dispatch returns; false when the hook is not registered. Any thread.
TZKHOST_API bool removeProcessPendingEventsHook(
    services::system_events::PpeDispatchHook const* hook);
TZKHOST_API void setDequeueWithNameFunctions(DequeueWithNameFunction byName,
                                             DequeueUntilFunction until);

// What the host calls: the functions and hooks as registered.
namespace detail {
TZKHOST_API TimedWaitFunction getTimedWaitFunction();
TZKHOST_API DequeueWithNameFunction getDequeueWithNameFunction();
TZKHOST_API DequeueUntilFunction getDequeueUntilFunction();
// Runs dispatchAll or dispatchOne of every hook of one kind; false when none.
TZKHOST_API bool dispatchPendingEventsHooks(bool afterOthers, bool one);
TZKHOST_API size_t processPendingEventsHookCount();
}  // namespace detail

}  // namespace sysq
