#include "foundation/crash_handling/CrashHandlingConfig.hpp"
#include "foundation/exception/Exception.hpp"
#include "nvutil/bvn/ShutdownException.hpp"
#include "services/machine_config/CrashReportProperties.hpp"
#include "tzkhost/testing/Execution.hpp"
#include "tzkhost/testing/HostState.hpp"

#include <stdexcept>
#include <thread>
#include <utility>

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

CrashReportProperties::~CrashReportProperties() {
    for (Place* place = first_.load(); place != nullptr;) delete std::exchange(place, place->next);
}

void CrashReportProperties::Place::lock() noexcept {
    while (busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

CrashReportProperties::Place* CrashReportProperties::find(std::string const& key) const {
    Place* place = first_.load(std::memory_order_acquire);
    while (place != nullptr && place->key != key) place = place->next;
    return place;
}

void CrashReportProperties::resetProperty(std::string const& key,
                                          std::shared_ptr<std::string const> value) {
    // The value is kept for the journal only while it records: it may be replaced or removed by
    // another thread as soon as it is stored.
    bool const journalled = value && tzkhost::testing::Journal::recording();
    std::shared_ptr<std::string const> const kept = journalled ? value : nullptr;
    Place* place = find(key);
    if (place == nullptr) {
        std::lock_guard lock(mutex_);
        // Another thread may have added it since the look above.
        place = find(key);
        if (place == nullptr) {
            auto fresh = std::make_unique<Place>(key);
            fresh->next = first_.load(std::memory_order_relaxed);
            place = fresh.release();
            first_.store(place, std::memory_order_release);
        }
    }
    {
        std::lock_guard hold(*place);
        place->value.swap(value);  // the value replaced is let go outside the flag
    }
    // The value can be long (a request's whole source, set again for each command of a pasted
    // text): the journal keeps its start and its length, so recording costs the same each time.
    if (!journalled) return;
    tzkhost::testing::Journal::append([&] {
        constexpr size_t shown = 256;
        std::string entry = "crash property " + key + "=" + kept->substr(0, shown);
        if (kept->size() > shown) entry += "... (" + std::to_string(kept->size()) + " bytes)";
        return entry;
    });
}

void CrashReportProperties::removeProperty(std::string const& key) {
    Place* const place = find(key);
    if (place == nullptr) return;
    std::shared_ptr<std::string const> removed;  // let go outside the flag
    {
        std::lock_guard hold(*place);
        place->value.swap(removed);
    }
    if (!removed) return;
    tzkhost::testing::Journal::append([&] { return "crash property " + key + " removed"; });
}

std::optional<std::string> CrashReportProperties::getProperty(std::string const& key) const {
    Place* const place = find(key);
    if (place == nullptr) return std::nullopt;
    std::shared_ptr<std::string const> value;  // the text is copied outside the flag
    {
        std::lock_guard hold(*place);
        value = place->value;
    }
    if (!value) return std::nullopt;
    return *value;
}

void CrashReportProperties::clear() {
    for (Place* place = first_.load(std::memory_order_acquire); place != nullptr;
         place = place->next) {
        std::shared_ptr<std::string const> removed;  // let go outside the flag
        std::lock_guard hold(*place);
        place->value.swap(removed);
    }
}

MachineConfig& instance() {
    static auto* const config = new MachineConfig;
    return *config;
}

}  // namespace services::machine_config

namespace foundation::core::except {

MessageID::MessageID(std::string component, std::string key, std::vector<std::u16string> arguments)
    : component_(std::move(component)), key_(std::move(key)), arguments_(std::move(arguments)) {}

std::u16string MessageID::getText() const {
    try {
        return fl::i18n::MessageCatalog::get_message(component_, key_, arguments_,
                                                     fl::i18n::KdLocale::global());
    } catch (std::out_of_range const&) {
        std::string const id = getID();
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
