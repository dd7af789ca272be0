/*
 * Shows an error or an interrupt to the user after noting it in the journal. An error prints its
 * own report, preceded by the command text if there is any, while the text for an interrupt comes
 * from the message catalog.
 */
#include "services/ErrorPrinting.hpp"

#include "fl/i18n/MessageCatalog.hpp"
#include "interpreter/Output.hpp"
#include "tzkhost/testing/HostState.hpp"

using tzkhost::testing::Journal;

namespace ErrorRecovery {

void ProcessUnhandledQException(Tolvarind::QException::QExceptionEnvelope const& error,
                                std::u16string const& commandText) {
    Journal::append([&] { return "errorrecovery print " + error.GetID(); });
    if (!commandText.empty()) {
        std::u16string shown = commandText;
        // The emptiness test above makes back() valid. A newline is added just where it is
        // missing, so the report starts on its own line without a blank one: "x=1" gets one, text
        // already ending in a newline does not.
        if (shown.back() != u'\n') shown.push_back(u'\n');
        interpreter::writeError(u"Error in: " + shown);
    }
    // The error shows its own report (a parse error shows the line with a caret under the
    // offending position).
    error.ShowReport();
}

}  // namespace ErrorRecovery

namespace Tolvarind::QException {

void ProcessUnhandledInterrupt(Tolvarind::System::InterruptException const&) {
    Journal::append("qexception print interrupt");
    // The exception object is not read, so the message depends on the global locale alone.
    interpreter::writeError(fl::i18n::MessageCatalog::get_message("NUVRAK:legacy_two_part",
                                                                  "interrupt", {},
                                                                  fl::i18n::KdLocale::global()) +
                            u"\n");
}

}  // namespace Tolvarind::QException
