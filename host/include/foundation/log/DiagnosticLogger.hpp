#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include "foundation/HostExport.hpp"
#include "foundation/log/IndentAttribute.hpp"

// The host's diagnostic loggers: named Boost.Log sources with a level mask. A record is written
// at one level (a bit of the mask) and carries the logger's name, its level and the thread's
// indentation depth. Every mask is 0 at start, so nothing is logged until a mask is set.
namespace foundation::log {

// Names of the attributes that a logger's records carry.
inline constexpr char channelAttributeName[] = "Channel";    // std::string: the logger's name
inline constexpr char severityAttributeName[] = "Severity";  // unsigned: the record's level
inline constexpr char indentAttributeName[] = "Indent";      // unsigned: indentation depth

// Levels above 0x7FFF are never enabled.
constexpr bool levelBitSet(uint32_t mask, unsigned level) {
    return (mask & level & 0x7FFFu) != 0;
}

template <class CharT>
class basic_diagnostic_logger;

template <>
class TZKHOST_API basic_diagnostic_logger<char> {
  public:
    // The mask starts at the one set for this name (see setLevelMask), 0 when none was set.
    explicit basic_diagnostic_logger(std::string name);
    ~basic_diagnostic_logger();
    basic_diagnostic_logger(basic_diagnostic_logger const&) = delete;
    basic_diagnostic_logger& operator=(basic_diagnostic_logger const&) = delete;

    std::string const& name() const { return name_; }
    uint32_t levelMask() const noexcept { return mask_.load(std::memory_order_relaxed); }
    void setLevelMask(uint32_t mask) noexcept { mask_.store(mask, std::memory_order_relaxed); }

    std::mutex& lock() { return mutex_; }
    boost::log::core_ptr const& core() const { return core_; }
    boost::log::attribute_set const& attributes() const { return attributes_; }
    detail::indent_attribute& indent() { return indent_; }

    // When the level's bit is set in the mask and the core is enabled: under the logger's lock,
    // sets the severity to the level and opens a record with the logger's attributes. Otherwise,
    // or when no sink takes the record, the result is empty.
    boost::log::record openRecord(unsigned level);
    void pushRecord(boost::log::record&& record);

  private:
    std::string name_;
    std::atomic<uint32_t> mask_;
    std::mutex mutex_;
    boost::log::core_ptr core_;
    unsigned severity_ = 0;  // guarded by mutex_; read by the severity attribute
    detail::indent_attribute indent_;
    boost::log::attribute_set attributes_;
};

using diagnostic_logger = basic_diagnostic_logger<char>;

// Writes one record at the level: 'fill' receives the record's stream and is called only when a
// record was opened, so no text is built for a disabled level. Returns whether it was written.
template <class Fill>
bool writeRecord(diagnostic_logger& logger, unsigned level, Fill&& fill) {
    boost::log::record record = logger.openRecord(level);
    if (!record) return false;
    boost::log::record_ostream stream(record);
    std::forward<Fill>(fill)(stream.stream());
    stream.flush();
    logger.pushRecord(std::move(record));
    return true;
}

// Sets the mask of every logger of that name, now and for those made later. Tests and the
// sample host switch logging on with it.
TZKHOST_API void setLevelMask(std::string const& loggerName, uint32_t mask);
// The mask set for that name, 0 when none was set.
TZKHOST_API uint32_t levelMask(std::string const& loggerName);

}  // namespace foundation::log
