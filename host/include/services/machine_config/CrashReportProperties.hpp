#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "foundation/HostExport.hpp"

namespace services::machine_config {

// Key and value texts that a crash report includes while they are set.
//
// Threads: any thread. Each key ever set has its place in a list that only grows (newest
// first), added under mutex_ and read without it. A place's value is guarded by the place's own
// flag, held only to swap or copy the value's pointer: a thread that finds it held tries again,
// as the holder does nothing else under it. So setting and removing the property of a key that
// was set before (an interpreter's, around every run) takes no mutex.
class TZKHOST_API CrashReportProperties {
  public:
    CrashReportProperties() = default;
    ~CrashReportProperties();
    CrashReportProperties(CrashReportProperties const&) = delete;
    CrashReportProperties& operator=(CrashReportProperties const&) = delete;

    // Sets (or replaces) a property ("crash property <key>=<value>").
    void resetProperty(std::string const& key, std::string const& value);
    // The same with a shared value, which is kept, not copied. An empty value sets nothing: the
    // key then has no property.
    void resetProperty(std::string const& key, std::shared_ptr<std::string const> value);
    // Removes a property ("crash property <key> removed"); nothing when there is none.
    void removeProperty(std::string const& key);
    std::optional<std::string> getProperty(std::string const& key) const;
    // Removes every property.
    void clear();

  private:
    // The place of one key, kept as long as the list: there are few (one per interpreter
    // context), and a key set once is usually set again.
    struct Place {
        explicit Place(std::string k) : key(std::move(k)) {}
        // The place's flag, as a lock (std::lock_guard takes the place).
        void lock() noexcept;
        void unlock() noexcept { busy.clear(std::memory_order_release); }

        std::string const key;
        std::atomic_flag busy;                     // guards value
        std::shared_ptr<std::string const> value;  // empty: no property
        Place* next = nullptr;                     // fixed before the place is published
    };

    // The key's place; null when the key was never set.
    Place* find(std::string const& key) const;

    std::mutex mutex_;                    // guards adding a place
    std::atomic<Place*> first_{nullptr};  // published with its next fixed; never removed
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
