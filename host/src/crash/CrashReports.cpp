/*
 * Keeps the crash report properties and the crash handler's registered flag, and defines message
 * texts and the shutdown exception. Properties are set, read and removed under a mutex, while the
 * journal is written after it is released. The two configuration objects are created on first use
 * and not destroyed, so they can be used until the process ends.
 */
#include "foundation/crash_handling/CrashHandlingConfig.hpp"
#include "foundation/exception/Exception.hpp"
#include "nvutil/bvn/ShutdownException.hpp"
#include "services/machine_config/CrashReportProperties.hpp"
#include "tzkhost/testing/Execution.hpp"
#include "tzkhost/testing/HostState.hpp"

#include <stdexcept>

#include "fl/i18n/MessageCatalog.hpp"

namespace foundation::crash_handling {

CrashHandlingConfig& CrashHandlingConfig::getCanonicalInstance() {
    static auto* const config = new CrashHandlingConfig;
    return *config;
}

}  // namespace foundation::crash_handling

namespace services::machine_config {

void CrashReportProperties::resetProperty(std::string const& key, std::string const& value) {
    resetProperty(key, std::make_shared<std::string const>(value));
}

void CrashReportProperties::resetProperty(std::string const& key,
                                          std::shared_ptr<std::string const> value) {
    // The value may be moved into the map below; this second pointer keeps the text readable for
    // the journal once the lock is gone.
    std::shared_ptr<std::string const> const kept = value;
    {
        std::lock_guard lock(mutex_);
        if (auto const it = properties_.find(key); it != properties_.end()) {
            it->second = std::move(value);
        } else if (!spare_.empty()) {
            // Reuses the node that removeProperty set aside, with a new key, so a property that is
            // set and removed in turn needs no new map node each time. The lookup above found no
            // such key, so the insertion succeeds and leaves spare_ empty.
            spare_.key() = key;
            spare_.mapped() = std::move(value);
            properties_.insert(std::move(spare_));
        } else {
            properties_.emplace(key, std::move(value));
        }
    }
    // The value can be long (a request's whole source, set again for each command of a pasted
    // text): the journal keeps its start and its length, so recording costs the same each time.
    if (!kept) return;
    tzkhost::testing::Journal::append([&] {
        constexpr size_t shown = 256;
        std::string entry = "crash property " + key + "=" + kept->substr(0, shown);
        // A value of 1000 bytes is journaled as its first 256, followed by "... (1000 bytes)"; one
        // of exactly 256 appears whole.
        if (kept->size() > shown) entry += "... (" + std::to_string(kept->size()) + " bytes)";
        return entry;
    });
}

void CrashReportProperties::removeProperty(std::string const& key) {
    {
        std::lock_guard lock(mutex_);
        auto const it = properties_.find(key);
        // Removing an unknown key leaves no trace in the journal.
        if (it == properties_.end()) return;
        // Unlinks the node without freeing it; a node set aside earlier is freed by this
        // assignment.
        spare_ = properties_.extract(it);
        // Drops the value, so that the spare node does not keep a long text alive.
        spare_.mapped().reset();
    }
    tzkhost::testing::Journal::append([&] { return "crash property " + key + " removed"; });
}

std::optional<std::string> CrashReportProperties::getProperty(std::string const& key) const {
    std::lock_guard lock(mutex_);
    auto it = properties_.find(key);
    if (it == properties_.end() || !it->second) return std::nullopt;
    // Returns a copy, which stays good when another thread replaces the property after the lock is
    // released.
    return *it->second;
}

void CrashReportProperties::clear() {
    std::lock_guard lock(mutex_);
    properties_.clear();
}

MachineConfig& instance() {
    static auto* const config = new MachineConfig;
    return *config;
}

}  // namespace services::machine_config

namespace foundation::core::except {

MessageID::MessageID(std::string component, std::string key, std::vector<std::u16string> arguments)
    : component_(std::move(component)), key_(std::move(key)), arguments_(std::move(arguments)) {}

// Looks the text up in the catalog for the global locale. If the catalog throws out_of_range, the
// identifier serves as the text, so a missing message still shows which one it was.
std::u16string MessageID::getText() const {
    try {
        return fl::i18n::MessageCatalog::get_message(component_, key_, arguments_,
                                                     fl::i18n::KdLocale::global());
    } catch (std::out_of_range const&) {
        std::string const id = getID();
        // Widens char by char, without decoding.
        return std::u16string(id.begin(), id.end());
    }
}

}  // namespace foundation::core::except

namespace bvn {
ShutdownException::ShutdownException(int status) : status_(status) {}
ShutdownException::~ShutdownException() = default;
char const* ShutdownException::what() const noexcept {
    return "virtual machine shut down";
}
}  // namespace bvn

namespace {
// Both objects outlive a reset, so their contents are put back instead of the objects being
// replaced.
tzkhost::testing::ResetRegistration const resetCrashReports([] {
    foundation::crash_handling::CrashHandlingConfig::getCanonicalInstance().setHandlerRegistered(
        false);
    services::machine_config::instance().getCrashReportProperties().clear();
});
}  // namespace

namespace tzkhost::testing {

void setCrashHandlerRegistered(bool on) {
    foundation::crash_handling::CrashHandlingConfig::getCanonicalInstance().setHandlerRegistered(
        on);
}

std::optional<std::string> crashReportProperty(std::string const& key) {
    return services::machine_config::instance().getCrashReportProperties().getProperty(key);
}

}  // namespace tzkhost::testing
