#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/threadutil/ByteMutex.hpp"

namespace services::machine_config {

// Key and value texts that a crash report includes while they are set.
//
// Threads: any thread; the properties are guarded by mutex_.
class TZKHOST_API CrashReportProperties {
  public:
    // Sets (or replaces) a property ("crash property <key>=<value>").
    void resetProperty(std::string const& key, std::string const& value);
    // The same with a shared value, which is kept, not copied.
    void resetProperty(std::string const& key, std::shared_ptr<std::string const> value);
    // Removes a property ("crash property <key> removed"); nothing when there is none.
    void removeProperty(std::string const& key);
    std::optional<std::string> getProperty(std::string const& key) const;
    void clear();

  private:
    using Property = std::pair<std::string, std::shared_ptr<std::string const>>;

    mutable foundation::msg_svc::threadutil::ByteMutex mutex_;
    // Few at a time (one per running interpreter), so a flat list searched in order: the first
    // count_ are set; a removed one changes places with the last set one and stays behind them,
    // without its value, for the next one set to take. So a property set and removed around
    // every run costs no allocation, even with a long key. Both guarded by mutex_.
    std::vector<Property> properties_;
    size_t count_ = 0;
};

// The machine configuration of the process.
class TZKHOST_API MachineConfig {
  public:
    CrashReportProperties& getCrashReportProperties() { return crashReportProperties_; }

  private:
    CrashReportProperties crashReportProperties_;
};

TZKHOST_API MachineConfig& instance();

}  // namespace services::machine_config
