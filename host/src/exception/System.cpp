/*
 * Defines the exceptions for an interrupt and for a fatal error. The interrupt has a fixed text;
 * the fatal error stores one UTF-8 message, which what() exposes directly and GetUnicodeMessageTxt
 * converts to UTF-16 at each call.
 */
#include "Tolvarind/System.hpp"

#include "fl/i18n/MessageCatalog.hpp"

namespace Tolvarind::System {

InterruptException::InterruptException() = default;
InterruptException::~InterruptException() = default;
char const* InterruptException::what() const noexcept {
    return "interrupt";
}

FatalException::FatalException(std::string message) : message_(std::move(message)) {}
FatalException::~FatalException() = default;
char const* FatalException::what() const noexcept {
    return message_.c_str();
}
std::string FatalException::GetID() const {
    return "Tolvarind:System:FatalException";
}
std::u16string FatalException::GetUnicodeMessageTxt() const {
    return fl::i18n::utf8_to_ustring(message_);
}

}  // namespace Tolvarind::System
