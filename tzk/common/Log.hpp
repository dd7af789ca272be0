#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/log/DiagnosticLogger.hpp"
#include "foundation/text/Utf.hpp"
#include "nvutil/cmddistributor/Types.hpp"
#include "tzk/Export.hpp"

// Diagnostic logging of the library: the named loggers, the level test, the text forms of the
// values that records print, and the scoped record that logs an operation's entry and exit.
// A disabled level costs one test of the logger's mask; no text is built for it.
namespace tzk {

using DiagnosticLogger = foundation::log::basic_diagnostic_logger<char>;

// The levels (bits of a logger's mask) that the library writes at.
namespace logLevel {
inline constexpr unsigned general = 1;
inline constexpr unsigned arguments = 2;    // an operation's arguments
inline constexpr unsigned info = 4;         // progress
inline constexpr unsigned progress = 8;     // progress
inline constexpr unsigned scopeEntry = 32;  // the function signature on entry
inline constexpr unsigned scopeExit = 64;   // the function signature on exit
inline constexpr unsigned result = 128;     // the result of a scope
inline constexpr unsigned rejected = 256;   // a packet turned away
inline constexpr unsigned misuse = 512;     // a misuse reported before an exception is thrown
}  // namespace logLevel

inline bool isLevelEnabled(DiagnosticLogger& logger, unsigned level) {
    return (logger.levelMask() & level & 0x7FFFu) != 0;
}

// The loggers of the library, one each for the whole process. Each is made on its first use,
// so no order of static initialisation between source files can reach one before it exists.
// The two that every packet asks for are read inline once made (detail, below).
inline DiagnosticLogger& defaultTzkLogger();         // "tzk::DefaultTzk"
inline DiagnosticLogger& defaultPacketInfoLogger();  // "tzk::DefaultPacketInfo"
DiagnosticLogger& epiLogger();                       // "tzk::EPI"
DiagnosticLogger& userEvalPluginLogger();            // "tzk::UserEvalPlugin"
DiagnosticLogger& userEventsLogger();                // "tzk::UserEvents"
DiagnosticLogger& workProcsLogger();                 // "tzk::WorkProcs"
DiagnosticLogger& pauseDequeueLogger();              // "tzk::PauseDequeue::dequeue"
// Each watch record makes its own logger of this name.
inline constexpr char watchesLoggerName[] = "tzk::Watches";

namespace detail {

// The queue manager's and the packets' loggers once made (at load, Log.cpp), null before:
// asking for one of them is then a load, not a call. Atomic, any thread.
extern std::atomic<DiagnosticLogger*> madeDefaultTzkLogger;
extern std::atomic<DiagnosticLogger*> madeDefaultPacketInfoLogger;
// Make the logger on its first use and publish it.
DiagnosticLogger& makeDefaultTzkLogger();
DiagnosticLogger& makeDefaultPacketInfoLogger();

}  // namespace detail

inline DiagnosticLogger& defaultTzkLogger() {
    DiagnosticLogger* const made = detail::madeDefaultTzkLogger.load(std::memory_order_acquire);
    return made != nullptr ? *made : detail::makeDefaultTzkLogger();
}

inline DiagnosticLogger& defaultPacketInfoLogger() {
    DiagnosticLogger* const made =
        detail::madeDefaultPacketInfoLogger.load(std::memory_order_acquire);
    return made != nullptr ? *made : detail::makeDefaultPacketInfoLogger();
}

// ---- Text forms ---------------------------------------------------------------------------
//
// LogValue<T>::write prints a value as records show it. Types without a specialisation are
// printed with their stream operator (pointers other than C strings as addresses). Later code
// adds a form for its own type with a specialisation:
//   template <> struct tzk::LogValue<MyType> { static void write(std::ostream&, MyType const&); };

template <class T, class Enable = void>
struct LogValue {
    static void write(std::ostream& os, T const& value) {
        if constexpr (std::is_pointer_v<T> &&
                      !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>) {
            os << static_cast<void const*>(value);
        } else {
            os << value;
        }
    }
};

template <class T>
void writeLogValue(std::ostream& os, T const& value) {
    LogValue<T>::write(os, value);
}

// The value's text form as a string (what a record would show).
template <class T>
std::string logText(T const& value) {
    std::ostringstream os;
    writeLogValue(os, value);
    return os.str();
}

// Both halves in hexadecimal with the base prefix, first then second, nothing between: a zero
// half prints as "0". Formatted on its own stream so the record's flags stay as they are.
template <>
struct LogValue<nvutil::cmddistributor::IDType> {
    static void write(std::ostream& os, nvutil::cmddistributor::IDType const& id) {
        std::ostringstream hex;
        hex << std::hex << std::showbase << id.first << id.second;
        os << hex.str();
    }
};

template <>
struct LogValue<nvutil::contextmgr::WylID> {
    static void write(std::ostream& os, nvutil::contextmgr::WylID id) { os << id.value; }
};

template <>
struct LogValue<nvutil::contextmgr::BvnID> {
    static void write(std::ostream& os, nvutil::contextmgr::BvnID id) { os << id.value; }
};

template <>
struct LogValue<nvutil::cmddistributor::WhenToDequeue::WhenToDequeue> {
    static void write(std::ostream& os, nvutil::cmddistributor::WhenToDequeue::WhenToDequeue m) {
        os << static_cast<uint32_t>(m);
    }
};

// A count limit: "Inf" when there is none, else the number and a line end.
template <>
struct LogValue<boost::optional<size_t>> {
    static void write(std::ostream& os, boost::optional<size_t> const& count) {
        if (count) {
            os << *count << '\n';
        } else {
            os << "Inf";
        }
    }
};

// UTF-16 text is written as UTF-8.
template <>
struct LogValue<std::u16string> {
    static void write(std::ostream& os, std::u16string const& text) {
        os << foundation::text::utf16ToUtf8(text);
    }
};

template <>
struct LogValue<std::u16string_view> {
    static void write(std::ostream& os, std::u16string_view text) {
        os << foundation::text::utf16ToUtf8(text);
    }
};

template <size_t N>
struct LogValue<char16_t[N]> {
    static void write(std::ostream& os, char16_t const (&text)[N]) {
        os << foundation::text::utf16ToUtf8(std::u16string_view(text, N > 0 ? N - 1 : 0));
    }
};

// Requests and packets, whatever their concrete types: a request is anything with a toString()
// (printed as its address, a line end and that text); a packet is anything with a getIIP()
// returning its request (printed as "IIP: " and the request's form).
template <class T>
concept LoggablePacket = requires(T const& packet) {
    packet.getIIP();
};

template <class T>
concept LoggableRequest = !LoggablePacket<T> && requires(T const& request) {
    request.toString();
};

namespace detail {

template <class T>
void writePointee(std::ostream& os, T const* object) {
    if (object == nullptr) {
        os << "null_ptr";
    } else if constexpr (LoggablePacket<T>) {
        os << "IIP: ";
        writeLogValue(os, object->getIIP());
    } else if constexpr (LoggableRequest<T>) {
        os << static_cast<void const*>(object) << '\n';
        writeLogValue(os, object->toString());
    } else {
        os << static_cast<void const*>(object);
    }
}

}  // namespace detail

template <class T>
struct LogValue<boost::shared_ptr<T>> {
    static void write(std::ostream& os, boost::shared_ptr<T> const& p) {
        detail::writePointee<std::remove_cv_t<T>>(os, p.get());
    }
};

template <class T>
struct LogValue<std::shared_ptr<T>> {
    static void write(std::ostream& os, std::shared_ptr<T> const& p) {
        detail::writePointee<std::remove_cv_t<T>>(os, p.get());
    }
};

// ---- Records ------------------------------------------------------------------------------

// Writes one record at the level made of the parts' text forms, one after the other. Nothing is
// built when the level is disabled.
template <class... Parts>
void logRecord(DiagnosticLogger& logger, unsigned level, Parts const&... parts) {
    if (!isLevelEnabled(logger, level)) return;
    foundation::log::writeRecord(logger, level,
                                 [&](std::ostream& os) { (writeLogValue(os, parts), ...); });
}

// A named argument of an argument record, printed as " name=value". It refers to the value, so
// it lives only within the statement that makes it (see TZK_LOG_ARG).
template <class T>
struct LogArg {
    std::string_view name;
    T const& value;
};

template <class T>
LogArg<T> logArg(std::string_view name, T const& value) {
    return LogArg<T>{name, value};
}

template <class T>
struct LogValue<LogArg<T>> {
    static void write(std::ostream& os, LogArg<T> const& arg) {
        os << ' ' << arg.name << '=';
        writeLogValue(os, arg.value);
    }
};

// The argument record of an operation, at level 2: " a=1 b=2".
template <class... Ts>
void logArguments(DiagnosticLogger& logger, LogArg<Ts> const&... args) {
    logRecord(logger, logLevel::arguments, args...);
}

// ---- Scoped records -----------------------------------------------------------------------

// Opened as the first statement of a logged operation. When level 32 is enabled at opening it
// writes the function signature at level 32 and indents the logger's records one step; when it
// closes it takes the step back and writes the signature at level 64, with " [throw]" appended
// when the scope is left by an exception. The decision made at opening holds for the closing.
// Closing never throws.
class ScopedLogRecord {
  public:
    // A record whose level is off at opening costs the level's test, inline.
    ScopedLogRecord(DiagnosticLogger& logger, std::string_view signature, std::string_view file,
                    int line)
        : logger_(logger),
          enabled_(isLevelEnabled(logger, logLevel::scopeEntry)),
          signature_(signature),
          file_(file),
          line_(line) {
        if (enabled_) open();
    }
    ~ScopedLogRecord() {
        if (enabled_) close();
    }
    ScopedLogRecord(ScopedLogRecord const&) = delete;
    ScopedLogRecord& operator=(ScopedLogRecord const&) = delete;

    bool enabled() const { return enabled_; }
    DiagnosticLogger& logger() const { return logger_; }
    std::string_view signature() const { return signature_; }
    std::string_view file() const { return file_; }
    int line() const { return line_; }

  private:
    // The entry record and the indentation; at closing, the step back and the exit record.
    void open();
    void close() noexcept;

    DiagnosticLogger& logger_;
    bool enabled_;
    std::string_view signature_;
    std::string_view file_;
    int line_;
    int uncaughtAtEntry_ = 0;  // asked only for a record that is written (a thread-local look)
};

// A scoped record that also reports the scope's result: before the exit record it writes, at
// level 128, the result's name, "=" and the value last given to setResult (the type's default
// when none was given, e.g. "null_ptr" for an empty packet pointer). The value is copied so it
// is still there when the record closes, after the operation's locals are gone.
template <class T>
class ScopedLogRecordWithResult : public ScopedLogRecord {
  public:
    ScopedLogRecordWithResult(DiagnosticLogger& logger, std::string_view resultName,
                              std::string_view signature, std::string_view file, int line)
        : ScopedLogRecord(logger, signature, file, line), resultName_(resultName) {}

    ~ScopedLogRecordWithResult() {
        if (!enabled()) return;
        try {
            logRecord(logger(), logLevel::result, resultName_, "=", result_);
        } catch (...) {
        }
    }

    // Returns the value, so that an operation can end with `return scope.setResult(x);`.
    T const& setResult(T const& value) {
        if (enabled()) result_ = value;
        return value;
    }

  private:
    std::string_view resultName_;
    T result_{};
};

// The two result records in use: a packet pointer (the dequeue operations) and an integer
// (cancel's "status").
template <class Packet>
using ScopedLogRecordWithPacket = ScopedLogRecordWithResult<boost::shared_ptr<Packet>>;
using ScopedLogRecordWithInt = ScopedLogRecordWithResult<int>;

}  // namespace tzk

// Opens the scoped record of the enclosing operation on the logger.
#define TZK_LOG_SCOPE(logger) \
    ::tzk::ScopedLogRecord const tzkLogScope_((logger), __PRETTY_FUNCTION__, __FILE__, __LINE__)

// Opens a scoped record named 'scope' that reports a result of type Type under 'resultName'.
#define TZK_LOG_SCOPE_RESULT(scope, Type, logger, resultName)                                 \
    ::tzk::ScopedLogRecordWithResult<Type> scope((logger), (resultName), __PRETTY_FUNCTION__, \
                                                 __FILE__, __LINE__)

// A named argument whose name is the expression's own text: TZK_LOG_ARG(em.get()) prints
// " em.get()=0x...".
#define TZK_LOG_ARG(expr) ::tzk::logArg(#expr, (expr))
