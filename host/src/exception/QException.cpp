/*
 * Carries an error's identifier, UTF-16 message and causes as a C++ exception that can be copied,
 * rethrown and converted for the command distributor. Errors from elsewhere enter through
 * CreateQException, and convertException builds the RuntimeException. Copies share one constant
 * cause array. An interrupt has its own envelope, which holds a QExceptionEnvelope filled from the
 * message catalog and answers what() through it.
 */
#include "Tolvarind/QException.hpp"

#include <exception>

#include "Tolvarind/System.hpp"
#include "fl/i18n/MessageCatalog.hpp"
#include "services/io/NVStream.hpp"

namespace Tolvarind::QException {

// narrowMessage_ is converted from the member, because the parameter has been moved from by then,
// so the class must declare message_ before narrowMessage_. Converting here lets what(), which is
// noexcept, hand out a pointer without allocating.
QExceptionEnvelope::QExceptionEnvelope(std::string identifier, std::u16string message,
                                       boost::shared_ptr<CauseArray const> causes, bool flag)
    : identifier_(std::move(identifier)),
      message_(std::move(message)),
      narrowMessage_(fl::i18n::to_string(message_)),
      causes_(std::move(causes)),
      flag_(flag) {}

// Takes over just the identifier and the text; the dynamic type of error is not kept.
QExceptionEnvelope::QExceptionEnvelope(foundation::core::except::IUserException const& error,
                                       boost::shared_ptr<CauseArray const> causes, bool flag)
    : QExceptionEnvelope(error.GetID(), error.GetUnicodeMessageTxt(), std::move(causes), flag) {}

QExceptionEnvelope::~QExceptionEnvelope() = default;

// Boost's exception_ptr copies through clone() and throws through rethrow(). The result is a new
// object that the caller owns.
boost::exception_detail::clone_base const* QExceptionEnvelope::clone() const {
    return Copy();
}

void QExceptionEnvelope::rethrow() const {
    DoThrow();
}

char const* QExceptionEnvelope::what() const noexcept {
    return narrowMessage_.c_str();
}

std::string QExceptionEnvelope::GetID() const {
    return identifier_;
}

std::u16string QExceptionEnvelope::GetUnicodeMessageTxt() const {
    return message_;
}

// Returns a copy of the array, and an empty one when no causes were given.
CauseArray QExceptionEnvelope::GetCauses() const {
    return causes_ ? *causes_ : CauseArray{};
}

QExceptionEnvelope* QExceptionEnvelope::Copy() const {
    return new QExceptionEnvelope(*this);
}

void QExceptionEnvelope::ShowReport() const {
    services::io::uerr err;
    err.write(message_).endl();
}

std::string QExceptionEnvelope::GetFuncName() const {
    return {};
}

nvutil::cmddistributor::RuntimeException QExceptionEnvelope::getRuntimeException() const {
    return convertException(*this, inExecutionStatus{2});
}

void QExceptionEnvelope::DoThrow() const {
    DoThrowImplementation();
    std::terminate();  // an override that returns breaks its contract
}

// Throws a copy with the static type QExceptionEnvelope, so a derived class must override this to
// keep its own type.
void QExceptionEnvelope::DoThrowImplementation() const {
    throw QExceptionEnvelope(*this);
}

namespace {
// The identifier is the catalog name and the key joined by a colon. Change them together:
// get_message throws when the pair has no entry.
QExceptionEnvelope interruptMessage() {
    return QExceptionEnvelope(
        "NUVRAK:legacy_two_part:interrupt",
        fl::i18n::MessageCatalog::get_message("NUVRAK:legacy_two_part", "interrupt", {},
                                              fl::i18n::KdLocale::global()),
        nullptr, false);
}
}  // namespace

InterruptExceptionEnvelope::InterruptExceptionEnvelope() : printable_(interruptMessage()) {}

// The argument is not read, since an InterruptException carries no data of its own.
InterruptExceptionEnvelope::InterruptExceptionEnvelope(System::InterruptException const&)
    : printable_(interruptMessage()) {}

InterruptExceptionEnvelope::~InterruptExceptionEnvelope() = default;

char const* InterruptExceptionEnvelope::what() const noexcept {
    return printable_.what();
}

boost::shared_ptr<QExceptionEnvelope> CreateQException(
    foundation::core::except::IUserException const& error) {
    // An error that is already an envelope is copied whole, so its causes survive; wrapping it
    // again would drop them.
    if (auto envelope = dynamic_cast<QExceptionEnvelope const*>(&error)) {
        return boost::shared_ptr<QExceptionEnvelope>(envelope->Copy());
    }
    return boost::shared_ptr<QExceptionEnvelope>(new QExceptionEnvelope(error, nullptr, false));
}

nvutil::cmddistributor::RuntimeException convertException(QExceptionEnvelope const& printable,
                                                          inExecutionStatus status) {
    return nvutil::cmddistributor::RuntimeException(
        status, fl::i18n::to_string(printable.GetUnicodeMessageTxt()), printable.GetID(), {}, {},
        {}, false, {});
}

}  // namespace Tolvarind::QException
