#include "foundation/log/DiagnosticLogger.hpp"

#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/function.hpp>

#include "log/LoggerRegistry.hpp"

namespace foundation::log {

basic_diagnostic_logger<char>::basic_diagnostic_logger(std::string name)
    : name_(std::move(name)), mask_(0), core_(boost::log::core::get()) {
    attributes_.insert(channelAttributeName, boost::log::attributes::constant<std::string>(name_));
    // Each record gets its own severity value, taken while the record is opened under the lock;
    // no value object is shared between the records of different threads.
    attributes_.insert(severityAttributeName,
                       boost::log::attributes::make_function([this] { return severity_; }));
    attributes_.insert(indentAttributeName, indent_);
    detail::LoggerRegistry::instance().add(*this);
}

basic_diagnostic_logger<char>::~basic_diagnostic_logger() {
    detail::LoggerRegistry::instance().remove(*this);
}

boost::log::record basic_diagnostic_logger<char>::openRecord(unsigned level) {
    if (!levelBitSet(levelMask(), level) || !core_->get_logging_enabled()) return {};
    std::lock_guard lock(mutex_);
    severity_ = level;
    // The core takes the attribute values now, so the severity of this record is fixed here.
    return core_->open_record(attributes_);
}

void basic_diagnostic_logger<char>::pushRecord(boost::log::record&& record) {
    core_->push_record(std::move(record));
}

void setLevelMask(std::string const& loggerName, uint32_t mask) {
    detail::LoggerRegistry::instance().setMask(loggerName, mask);
}

uint32_t levelMask(std::string const& loggerName) {
    return detail::LoggerRegistry::instance().mask(loggerName);
}

}  // namespace foundation::log
