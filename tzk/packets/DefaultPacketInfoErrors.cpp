// How a packet's run ends in an exception that the run does not handle: each kind is converted
// into a RuntimeException, printed for the user unless printing is suppressed, published to the
// requester as a printable error, and made into the plugin's result.
#include <boost/optional.hpp>

#include "Tolvarind/QException.hpp"
#include "Tolvarind/System.hpp"
#include "arrays/ErrorMode.hpp"
#include "fl/i18n/MessageCatalog.hpp"
#include "packets/PrintableErrors.hpp"
#include "services/ErrorPrinting.hpp"
#include "tzk/DefaultPacketInfo.hpp"
#include "tzk/PrintableErrors.hpp"
#include "tzk/RuntimeExceptionFactory.hpp"

namespace tzk {

// Nothing can be read from an exception of unknown type, so the error is built from a fixed status
// and the text is a fixed sentence. Suppressed printing only leaves the text empty: the error is
// still published and still goes into the result.
std::unique_ptr<cmddistributor::IIPResult> DefaultPacketInfo::processUnhandledException() const {
    std::u16string text;
    if (!detail::isErrorPrintingSuppressed())
        text = u"Caught unexpected exception of unknown type.\n";
    OptionalRuntimeException const error = createRuntimeException(inExecutionStatus{2}, false);
    // Without a converted error nothing is published, but the result is still made and receives
    // the empty optional. The other overloads that convert an exception themselves follow the same
    // rule.
    if (error) detail::publishPrintableError(eventMgr_, id_, *error, text);
    return resultFor(getPlugin(), error);
}

// A null message is accepted. With "bad" the text is the heading line, then "bad" and a line end;
// with null the heading is followed by an empty line, and the error is made from an empty string.
std::unique_ptr<cmddistributor::IIPResult> DefaultPacketInfo::processUnhandledException(
    char const* message) const {
    std::u16string text;
    if (!detail::isErrorPrintingSuppressed()) {
        text = u"Caught unexpected \"char*\" Exception message is:\n";
        if (message) text += fl::i18n::utf8_to_ustring(message);
        text += u"\n";
    }
    OptionalRuntimeException const error = createRuntimeException(message ? message : "");
    if (error) detail::publishPrintableError(eventMgr_, id_, *error, text);
    return resultFor(getPlugin(), error);
}

// The heading and what() form the printed text, while the error is converted from the exception
// object itself and does not contain that heading.
std::unique_ptr<cmddistributor::IIPResult> DefaultPacketInfo::processUnhandledException(
    std::exception const& e) const {
    std::u16string text;
    if (!detail::isErrorPrintingSuppressed()) {
        text = u"Caught \"std::exception\" Exception message is:\n" +
               fl::i18n::utf8_to_ustring(e.what()) + u"\n";
    }
    OptionalRuntimeException const error = createRuntimeException(e);
    if (error) detail::publishPrintableError(eventMgr_, id_, *error, text);
    return resultFor(getPlugin(), error);
}

// Chosen over the std::exception overload when the caller's handler names std::bad_alloc. The
// error is created before the text here, because the text is the error's own message plus a line
// end; if no error results, the text stays empty and is not used.
std::unique_ptr<cmddistributor::IIPResult> DefaultPacketInfo::processUnhandledException(
    std::bad_alloc const& e) const {
    OptionalRuntimeException const error = createRuntimeException(e);
    std::u16string text;
    if (!detail::isErrorPrintingSuppressed() && error) text = error->GetUnicodeMessageTxt() + u"\n";
    if (error) detail::publishPrintableError(eventMgr_, id_, *error, text);
    return resultFor(getPlugin(), error);
}

// Wraps the exception in an envelope and passes it on without command text, so the envelope
// overload's error-mode test applies here too. The local pointer keeps the envelope alive for the
// whole call.
std::unique_ptr<cmddistributor::IIPResult> DefaultPacketInfo::processUnhandledException(
    foundation::core::except::IUserException const& e) const {
    boost::shared_ptr<Tolvarind::QException::QExceptionEnvelope> const envelope =
        Tolvarind::QException::CreateQException(e);
    return this->processUnhandledException(*envelope, boost::optional<std::u16string>());
}

// Printing is handed to the publisher as a callback instead of a finished text, and suppression is
// tested when that callback runs.
std::unique_ptr<cmddistributor::IIPResult> DefaultPacketInfo::processUnhandledException(
    Tolvarind::QException::InterruptExceptionEnvelope const& e) const {
    OptionalRuntimeException const error = createRuntimeException(e);
    if (error) {
        publishPrintableErrorEvent(eventMgr_, id_, *error, [this] {
            // The envelope carries nothing of the interrupt beyond its message.
            if (!detail::isErrorPrintingSuppressed())
                this->processUnhandledInterrupt(Tolvarind::System::InterruptException());
        });
    }
    return resultFor(getPlugin(), error);
}

std::unique_ptr<cmddistributor::IIPResult> DefaultPacketInfo::processUnhandledException(
    Tolvarind::QException::QExceptionEnvelope const& e,
    boost::optional<std::u16string> commandText) const {
    // Decided before the conversion and the publishing, so later changes to the error mode do not
    // alter it. An error mode other than 1 stops only the printing; the event and the result are
    // made as usual.
    bool const printIt = !detail::isErrorPrintingSuppressed() && matrix::getErrorMode() == 1;
    OptionalRuntimeException const error = createRuntimeException(e);
    if (error) {
        // The exception and the command text are captured by reference, so the callback must not
        // be kept beyond this call.
        publishPrintableErrorEvent(eventMgr_, id_, *error, [this, printIt, &e, &commandText] {
            if (printIt) this->processUnhandledQException(e, commandText);
        });
    }
    return resultFor(getPlugin(), error);
}

// Tests suppression itself, so a direct call obeys it as well. Absent command text is passed on as
// an empty string.
void DefaultPacketInfo::processUnhandledQException(
    Tolvarind::QException::QExceptionEnvelope const& e,
    boost::optional<std::u16string> commandText) const {
    if (detail::isErrorPrintingSuppressed()) return;
    ErrorRecovery::ProcessUnhandledQException(e, commandText ? *commandText : std::u16string());
}

void DefaultPacketInfo::processUnhandledInterrupt(
    Tolvarind::System::InterruptException const& e) const {
    if (detail::isErrorPrintingSuppressed()) return;
    Tolvarind::QException::ProcessUnhandledInterrupt(e);
}

}  // namespace tzk
