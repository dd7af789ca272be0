#include "common/Log.hpp"

namespace tzk {

DiagnosticLogger& defaultTzkLogger() {
    static DiagnosticLogger logger("tzk::DefaultTzk");
    return logger;
}

DiagnosticLogger& defaultPacketInfoLogger() {
    static DiagnosticLogger logger("tzk::DefaultPacketInfo");
    return logger;
}

DiagnosticLogger& epiLogger() {
    static DiagnosticLogger logger("tzk::EPI");
    return logger;
}

DiagnosticLogger& userEvalPluginLogger() {
    static DiagnosticLogger logger("tzk::UserEvalPlugin");
    return logger;
}

DiagnosticLogger& userEventsLogger() {
    static DiagnosticLogger logger("tzk::UserEvents");
    return logger;
}

DiagnosticLogger& workProcsLogger() {
    static DiagnosticLogger logger("tzk::WorkProcs");
    return logger;
}

DiagnosticLogger& pauseDequeueLogger() {
    static DiagnosticLogger logger("tzk::PauseDequeue::dequeue");
    return logger;
}

namespace {

// The loggers of the queue manager, the packet objects, the command-line packets, the user
// command-line plugin and the pending-events hooks exist from the library's load on. Making
// them here, through their accessors, is safe in any order of initialisation.
[[maybe_unused]] bool const loggersMadeAtLoad =
    (defaultTzkLogger(), defaultPacketInfoLogger(), epiLogger(), userEvalPluginLogger(),
     userEventsLogger(), true);

}  // namespace

ScopedLogRecord::ScopedLogRecord(DiagnosticLogger& logger, std::string_view signature,
                                 std::string_view file, int line)
    : logger_(logger),
      enabled_(isLevelEnabled(logger, logLevel::scopeEntry)),
      signature_(signature),
      file_(file),
      line_(line),
      // Asked only for a record that is written: it costs a thread-local lookup.
      uncaughtAtEntry_(enabled_ ? std::uncaught_exceptions() : 0) {
    if (!enabled_) return;
    logRecord(logger_, logLevel::scopeEntry, signature_);
    logger_.indent().increase();
}

ScopedLogRecord::~ScopedLogRecord() {
    if (!enabled_) return;
    try {
        logger_.indent().decrease();
        bool const throwing = std::uncaught_exceptions() > uncaughtAtEntry_;
        logRecord(logger_, logLevel::scopeExit, signature_, throwing ? " [throw]" : "");
    } catch (...) {
    }
}

}  // namespace tzk
