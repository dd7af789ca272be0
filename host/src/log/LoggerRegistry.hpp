#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "foundation/log/DiagnosticLogger.hpp"

namespace foundation::log::detail {

// The live loggers by name and the masks set by name. Never destroyed, so loggers that are
// statics of other files may unregister at any point of unloading.
class LoggerRegistry {
  public:
    static LoggerRegistry& instance();

    // Registers the logger and gives it the mask set for its name.
    void add(diagnostic_logger& logger);
    void remove(diagnostic_logger& logger);
    void setMask(std::string const& name, uint32_t mask);
    uint32_t mask(std::string const& name);
    // Every logger's mask back to 0, and no mask set by name.
    void clearMasks();

  private:
    std::mutex mutex_;
    std::unordered_multimap<std::string, diagnostic_logger*> loggers_;
    std::unordered_map<std::string, uint32_t> masks_;
};

}  // namespace foundation::log::detail
