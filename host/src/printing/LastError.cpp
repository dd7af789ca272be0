/*
 * Gives the host's simple answers about errors: setting the last error leaves just a journal line,
 * the printf query is constantly false, and the envelope returns its plain message text and an
 * empty row as its stack.
 */
#include "arrays/LastError.hpp"

#include "Tolvarind/QException.hpp"
#include "fl/i18n/MessageCatalog.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "ut/PrintfState.hpp"

namespace matrix {

void setLastError(std::string const& identifier, std::u16string const& message,
                  vxArray const* stack) {
    // The stack is tested for null and not read; when present, it shows as a trailing " stack" in
    // the entry.
    tzkhost::testing::Journal::append([&] {
        return "lastError " + identifier + " " + fl::i18n::to_string(message) +
               (stack ? " stack" : "");
    });
}

}  // namespace matrix

bool utPrintfIsHot() {
    return false;
}

namespace Tolvarind::QException {

std::u16string QExceptionEnvelope::GetUnicodeErrorMessage(bool) const {
    return GetUnicodeMessageTxt();
}

vxArray_tag* QExceptionEnvelope::GetNuvrakExecutionStackAsVxArray() const {
    return matrix::createArray(arrays::ArrayData::row({}));
}

}  // namespace Tolvarind::QException
