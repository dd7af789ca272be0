#include "tzkhost/testing/Logging.hpp"

#include <mutex>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include "foundation/log/DiagnosticLogger.hpp"
#include "log/LoggerRegistry.hpp"
#include "log/TraceStore.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace tzkhost::testing {
namespace {

namespace logging = boost::log;

class CaptureBackend
    : public logging::sinks::basic_sink_backend<logging::sinks::synchronized_feeding> {
  public:
    void consume(logging::record_view const& view) {
        LogRecord record;
        // An attribute that is missing or holds another type extracts as empty, so the field keeps
        // the value a new LogRecord has.
        if (auto name = logging::extract<std::string>(foundation::log::channelAttributeName, view))
            record.logger = *name;
        if (auto level = logging::extract<unsigned>(foundation::log::severityAttributeName, view))
            record.level = *level;
        if (auto indent = logging::extract<unsigned>(foundation::log::indentAttributeName, view))
            record.indent = *indent;
        if (auto text = view[logging::expressions::smessage]) record.text = *text;
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(record));
    }

    std::vector<LogRecord> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<LogRecord> records_;
};

using CaptureSink = logging::sinks::synchronous_sink<CaptureBackend>;

struct Capture {
    std::mutex mutex;
    boost::shared_ptr<CaptureSink> sink;
};

Capture& capture() {
    // Made on first use and never destroyed, so it stays valid for calls during static
    // destruction.
    static Capture* c = new Capture;
    return *c;
}

boost::shared_ptr<CaptureSink> currentSink() {
    std::lock_guard lock(capture().mutex);
    return capture().sink;
}

void resetLogging() {
    foundation::log::detail::LoggerRegistry::instance().clearMasks();
    boost::shared_ptr<CaptureSink> sink;
    {
        std::lock_guard lock(capture().mutex);
        // Emptying the shared pointer under the lock means that of two concurrent resets only one
        // gets the sink to remove.
        sink.swap(capture().sink);
    }
    if (sink) logging::core::get()->remove_sink(sink);
    // Tracing stops before the store is emptied; in the other order an event could be stored
    // between the two steps.
    nvutil::tracelogger::setTraceEnabled(false);
    nvutil::tracelogger::detail::clearTraceEvents();
}

ResetRegistration const registration{resetLogging};

}  // namespace

void setLogLevelMask(std::string const& loggerName, uint32_t mask) {
    foundation::log::setLevelMask(loggerName, mask);
}

void captureLogs() {
    std::lock_guard lock(capture().mutex);
    // A repeated call keeps the sink and its records. The lock is held until the new sink is
    // added, so two callers cannot both install one.
    if (capture().sink) return;
    capture().sink = boost::make_shared<CaptureSink>();
    logging::core::get()->add_sink(capture().sink);
}

std::vector<LogRecord> capturedLogs() {
    // The local reference keeps the sink alive if a reset drops it meanwhile. Without capture the
    // result is empty.
    auto const sink = currentSink();
    return sink ? sink->locked_backend()->records() : std::vector<LogRecord>{};
}

std::vector<LogRecord> capturedLogs(std::string const& loggerName) {
    std::vector<LogRecord> result;
    for (auto& record : capturedLogs()) {
        // Moves out of the temporary copy, so the backend's records stay intact for later calls.
        if (record.logger == loggerName) result.push_back(std::move(record));
    }
    return result;
}

void clearCapturedLogs() {
    if (auto const sink = currentSink()) sink->locked_backend()->clear();
}

void setTraceEnabled(bool enabled) {
    nvutil::tracelogger::setTraceEnabled(enabled);
}

std::vector<nvutil::tracelogger::TraceEvent> traceEvents() {
    return nvutil::tracelogger::detail::storedTraceEvents();
}

void keepRecentTraceEvents(size_t events) {
    nvutil::tracelogger::detail::keepRecentTraceEvents(events);
}

size_t droppedTraceEvents() {
    return nvutil::tracelogger::detail::droppedTraceEvents();
}

}  // namespace tzkhost::testing
