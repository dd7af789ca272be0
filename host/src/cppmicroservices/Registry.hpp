/*
 * Declares the state that bundle contexts and the framework share: the registered services, the
 * validity flag and the settings for simulated failures.
 */
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cppmicroservices/ServiceProperties.hpp"

namespace cppmicroservices::detail {

struct Registration {
    std::string interfaceName;
    std::shared_ptr<void> service;
    ServiceProperties properties;
};

struct ContextState {
    // Atomic because contexts read it without taking the registry's mutex.
    std::atomic<bool> valid{true};
};

// The process-wide service registry and the framework's context state.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Registration const>> registrations;
    std::shared_ptr<ContextState> frameworkState = std::make_shared<ContextState>();
    bool running = true;
    // How many of the next installations are to throw; each failure takes one off.
    size_t installFailuresLeft = 0;
    std::vector<std::string> installed;
};

Registry& registry();

}  // namespace cppmicroservices::detail
