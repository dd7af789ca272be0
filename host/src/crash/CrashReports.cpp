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

namespace {

// The place of the key's property among the first 'count' of the list; 'count' when none.
template <class List>
size_t placeOf(List const& properties, size_t count, std::string const& key) {
    size_t place = 0;
    while (place < count && properties[place].first != key) ++place;
    return place;
}

}  // namespace

void CrashReportProperties::resetProperty(std::string const& key,
                                          std::shared_ptr<std::string const> value) {
    // The value is kept for the journal only while it records: it may be replaced or removed by
    // another thread as soon as the lock is given up.
    bool const journalled = value && tzkhost::testing::Journal::recording();
    std::shared_ptr<std::string const> const kept = journalled ? value : nullptr;
    {
        std::lock_guard lock(mutex_);
        if (size_t const place = placeOf(properties_, count_, key); place < count_) {
            properties_[place].second = std::move(value);
        } else if (count_ < properties_.size()) {
            properties_[count_].first = key;
            properties_[count_].second = std::move(value);
            ++count_;
        } else {
            properties_.emplace_back(key, std::move(value));
            ++count_;
        }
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
    std::shared_ptr<std::string const> removed;  // let go outside the lock
    {
        std::lock_guard lock(mutex_);
        size_t const place = placeOf(properties_, count_, key);
        if (place == count_) return;
        removed = std::move(properties_[place].second);
        --count_;
        if (place != count_) std::swap(properties_[place], properties_[count_]);
    }
    tzkhost::testing::Journal::append([&] { return "crash property " + key + " removed"; });
}

std::optional<std::string> CrashReportProperties::getProperty(std::string const& key) const {
    std::lock_guard lock(mutex_);
    size_t const place = placeOf(properties_, count_, key);
    if (place == count_ || !properties_[place].second) return std::nullopt;
    return *properties_[place].second;
}

void CrashReportProperties::clear() {
    std::lock_guard lock(mutex_);
    properties_.clear();
    count_ = 0;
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
