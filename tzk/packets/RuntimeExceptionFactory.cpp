/*
 * Turns exceptions into the RuntimeException records that packets report. Each
 * createRuntimeException overload handles one kind of exception, and some answer none when the
 * exception counts as no error. transformCurrentExceptionToRuntimeException rethrows the exception
 * being handled, lets its catch order pick the overload, and always has to return a record, so a
 * none becomes a record with status 0. Exceptions that can convert themselves are asked for their
 * own record before a general one is built.
 */
#include "tzk/RuntimeExceptionFactory.hpp"

#include <string>

#include "fl/i18n/MessageCatalog.hpp"

namespace tzk {
namespace {

namespace cmddistributor = nvutil::cmddistributor;
namespace QException = Tolvarind::QException;

// Only status, message and flag vary between the records built here; the remaining constructor
// arguments stay empty.
cmddistributor::RuntimeException record(inExecutionStatus status, std::string message,
                                        bool flag = false) {
    return cmddistributor::RuntimeException(status, std::move(message), {}, {}, {}, {}, flag, {});
}

constexpr inExecutionStatus kFailed{2};
constexpr inExecutionStatus kDebugQuit{3};
constexpr inExecutionStatus kInterrupted{4};

// Used where a record is required although the exception is no error.
cmddistributor::RuntimeException noRuntimeError() {
    return record(inExecutionStatus{0}, {});
}

}  // namespace

OptionalRuntimeException createRuntimeException(
    cmddistributor::ConvertibleToRuntimeException const& error) {
    return error.getRuntimeException();
}

OptionalRuntimeException createRuntimeException(Tolvarind::lxe::DebugQuitException const& error) {
    // A quit that is not activated is no error and gives none, which the catch handler below
    // replaces with the status 0 record.
    if (!error.isActivated()) return boost::none;
    return record(kDebugQuit, {});
}

OptionalRuntimeException createRuntimeException(
    foundation::core::except::IUserException const& error) {
    // The static type says nothing about convertibility, so the dynamic type is asked; an
    // exception with its own record keeps it instead of being wrapped.
    if (auto convertible =
            dynamic_cast<cmddistributor::ConvertibleToRuntimeException const*>(&error)) {
        return convertible->getRuntimeException();
    }
    return createRuntimeException(*QException::CreateQException(error));
}

OptionalRuntimeException createRuntimeException(
    Tolvarind::System::InterruptException const& error) {
    return createRuntimeException(QException::InterruptExceptionEnvelope(error));
}

OptionalRuntimeException createRuntimeException(
    QException::InterruptExceptionEnvelope const& error) {
    // Status 4 is passed on here so that an interrupt stays distinguishable from an ordinary
    // failure, which gets status 2.
    return QException::convertException(error.GetPrintableException(), kInterrupted);
}

OptionalRuntimeException createRuntimeException(Tolvarind::lxe::LxeDebugException const&) {
    return boost::none;
}

OptionalRuntimeException createRuntimeException(QException::QExceptionEnvelope const& error) {
    // An envelope subclass that is convertible in its own right converts itself.
    if (auto convertible =
            dynamic_cast<cmddistributor::ConvertibleToRuntimeException const*>(&error)) {
        return convertible->getRuntimeException();
    }
    return error.getRuntimeException();
}

OptionalRuntimeException createRuntimeException(std::bad_alloc const&) {
    // The message comes from the catalog in the global locale, not from what(), so the exception
    // object itself is not needed.
    return record(kFailed,
                  fl::i18n::to_string(fl::i18n::MessageCatalog::get_message(
                      "NUVRAK:legacy_two_part", "nomem", {}, fl::i18n::KdLocale::global())));
}

OptionalRuntimeException createRuntimeException(std::exception const& error) {
    if (auto convertible =
            dynamic_cast<cmddistributor::ConvertibleToRuntimeException const*>(&error)) {
        return convertible->getRuntimeException();
    }
    return record(kFailed, error.what());
}

OptionalRuntimeException createRuntimeException(char const* text) {
    // Constructing a std::string from a null pointer is undefined, so null text becomes an empty
    // message.
    return record(kFailed, text ? std::string(text) : std::string());
}

OptionalRuntimeException createRuntimeException(inExecutionStatus status, bool flag) {
    // Status 0 means there is nothing to report, whatever the flag: (0, true) gives none, while
    // (2, true) gives a record with status 2 and the flag set.
    if (status == inExecutionStatus{0}) return boost::none;
    return record(status, {}, flag);
}

// The handlers are tried in order, so an exception of several kinds takes the first that fits.
cmddistributor::RuntimeException transformCurrentExceptionToRuntimeException() {
    try {
        // A bare throw with no exception being handled ends in std::terminate, so this function
        // may only be called from a catch handler or from code that one calls.
        throw;
    } catch (cmddistributor::RuntimeException const& error) {
        return error;
    } catch (Tolvarind::System::FatalException const& error) {
        // The cast selects the std::exception overload explicitly, giving the exception's own
        // record if it is convertible and otherwise status 2 with its what() text.
        return *createRuntimeException(static_cast<std::exception const&>(error));
    } catch (Tolvarind::lxe::DebugQuitException const& error) {
        return createRuntimeException(error).value_or(noRuntimeError());
    } catch (Tolvarind::lxe::LxeDebugException const&) {
        // The overload for this type answers none, which must not be dereferenced, so the status 0
        // record is returned directly.
        return noRuntimeError();
    } catch (Tolvarind::lxe::PostHandledErrorException const& error) {
        return *createRuntimeException(error.GetError());
    } catch (QException::InterruptExceptionEnvelope const& error) {
        return *createRuntimeException(error);
    } catch (Tolvarind::System::InterruptException const& error) {
        return *createRuntimeException(error);
    } catch (cmddistributor::ConvertibleToRuntimeException const& error) {
        return error.getRuntimeException();
    } catch (foundation::core::except::IUserException const& error) {
        return *createRuntimeException(error);
    } catch (std::bad_alloc const& error) {
        // Has to precede the std::exception handler, since bad_alloc derives from std::exception
        // and would otherwise lose its catalog message.
        return *createRuntimeException(error);
    } catch (std::exception const& error) {
        return *createRuntimeException(error);
    } catch (char const* text) {
        return *createRuntimeException(text);
    } catch (...) {
        // Nothing is known about the thrown object here, so the record carries the failure status
        // and an empty message.
        return record(kFailed, {});
    }
}

}  // namespace tzk
