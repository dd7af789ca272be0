/*
 * Maps names to live loggers and to level masks, so that a mask may be set before or after the
 * loggers of that name exist. A logger being added takes the stored mask, and setting a mask
 * stores it and pushes it to those already registered. One mutex covers both maps, so neither step
 * can miss the other. The loggers are held by plain pointer and must be removed before they die.
 */
#include "log/LoggerRegistry.hpp"

namespace foundation::log::detail {

LoggerRegistry& LoggerRegistry::instance() {
    static LoggerRegistry* registry = new LoggerRegistry;
    return *registry;
}

void LoggerRegistry::add(diagnostic_logger& logger) {
    std::lock_guard lock(mutex_);
    loggers_.emplace(logger.name(), &logger);
    auto const it = masks_.find(logger.name());
    logger.setLevelMask(it == masks_.end() ? 0u : it->second);
}

void LoggerRegistry::remove(diagnostic_logger& logger) {
    std::lock_guard lock(mutex_);
    auto [first, last] = loggers_.equal_range(logger.name());
    for (auto it = first; it != last; ++it) {
        // Several loggers may share a name, so the address picks the entry to drop.
        if (it->second == &logger) {
            loggers_.erase(it);
            return;
        }
    }
}

void LoggerRegistry::setMask(std::string const& name, uint32_t mask) {
    std::lock_guard lock(mutex_);
    masks_[name] = mask;
    auto [first, last] = loggers_.equal_range(name);
    for (auto it = first; it != last; ++it) it->second->setLevelMask(mask);
}

uint32_t LoggerRegistry::mask(std::string const& name) {
    std::lock_guard lock(mutex_);
    auto const it = masks_.find(name);
    return it == masks_.end() ? 0u : it->second;
}

void LoggerRegistry::clearMasks() {
    std::lock_guard lock(mutex_);
    masks_.clear();
    for (auto& entry : loggers_) entry.second->setLevelMask(0);
}

}  // namespace foundation::log::detail
