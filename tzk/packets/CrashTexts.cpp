// The crash-report texts of a request, made when its packet first runs.
#include "packets/CrashTexts.hpp"

#include <string_view>

#include "nvutil/cmddistributor/IIP.hpp"

namespace tzk {

namespace {

// "Executing request: " and the bytes of the source in memory order, in upper-case
// hexadecimal, two digits per byte; made in one allocation.
std::string executingText(boost::shared_ptr<cmddistributor::IIP const> const& iip) {
    static char const digits[] = "0123456789ABCDEF";
    static std::string_view const prefix = "Executing request: ";
    std::u16string const source = iip ? iip->getIIPSource() : std::u16string();
    auto const* bytes = reinterpret_cast<unsigned char const*>(source.data());
    size_t const n = source.size() * sizeof(char16_t);
    std::string text(prefix.size() + 2 * n, '\0');
    char* out = text.data() + prefix.size();
    prefix.copy(text.data(), prefix.size());
    for (size_t i = 0; i < n; ++i) {
        *out++ = digits[bytes[i] >> 4];
        *out++ = digits[bytes[i] & 0x0F];
    }
    return text;
}

// The texts joined by ": ", in one allocation.
std::string joined(std::string const& key, std::string const& value) {
    std::string text;
    text.reserve(key.size() + 2 + value.size());
    text.append(key).append(": ").append(value);
    return text;
}

}  // namespace

CrashTexts::CrashTexts(WylID wylId, boost::shared_ptr<cmddistributor::IIP const> const& iip)
    : key_("Interpreter " + std::to_string(wylId.value)), value_(executingText(iip)) {}

std::shared_ptr<std::string const> CrashTexts::sharedValue() const {
    return std::shared_ptr<std::string const>(shared_from_this(), &value_);
}

std::shared_ptr<std::string const> CrashTexts::sharedAnnotation() const {
    std::call_once(annotationOnce_, [this] { annotation_ = joined(key_, value_); });
    return std::shared_ptr<std::string const>(shared_from_this(), &annotation_);
}

}  // namespace tzk
