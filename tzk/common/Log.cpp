#include "common/Log.hpp"

namespace tzk {

// Constant-initialised: null before any logger is made.
std::atomic<DiagnosticLogger*> detail::madeDefaultTzkLogger{nullptr};
std::atomic<DiagnosticLogger*> detail::madeDefaultPacketInfoLogger{nullptr};

DiagnosticLogger& detail::makeDefaultTzkLogger() {
    static DiagnosticLogger logger("tzk::DefaultTzk");
    madeDefaultTzkLogger.store(&logger, std::memory_order_release);
    return logger;
}

DiagnosticLogger& detail::makeDefaultPacketInfoLogger() {
    static DiagnosticLogger logger("tzk::DefaultPacketInfo");
    madeDefaultPacketInfoLogger.store(&logger, std::memory_order_release);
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

void ScopedLogRecord::open() {
    uncaughtAtEntry_ = std::uncaught_exceptions();
    logRecord(logger_, logLevel::scopeEntry, signature_);
    logger_.indent().increase();
}

void ScopedLogRecord::close() noexcept {
    try {
        logger_.indent().decrease();
        bool const throwing = std::uncaught_exceptions() > uncaughtAtEntry_;
        logRecord(logger_, logLevel::scopeExit, signature_, throwing ? " [throw]" : "");
    } catch (...) {
    }
}

}  // namespace tzk
