// The crash-report texts of a request, made when its packet first runs.
#include "packets/CrashTexts.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "nvutil/cmddistributor/IIP.hpp"

namespace tzk {

namespace {

// The two upper-case hexadecimal digits of each byte value, high nibble first.
struct HexDigits {
    char pairs[256][2];
    constexpr HexDigits() : pairs() {
        char const digits[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            pairs[b][0] = digits[b >> 4];
            pairs[b][1] = digits[b & 0x0F];
        }
    }
};
constexpr HexDigits hexDigits;

// "Executing request: " and the bytes of the source in memory order, in upper-case
// hexadecimal, two digits per byte; made in one allocation.
std::string executingText(std::u16string_view source) {
    static std::string_view const prefix = "Executing request: ";
    auto const* bytes = reinterpret_cast<unsigned char const*>(source.data());
    size_t const n = source.size() * sizeof(char16_t);
    std::string text(prefix.size() + 2 * n, '\0');
    char* out = text.data() + prefix.size();
    prefix.copy(text.data(), prefix.size());
    // A character's two bytes at a time: four digits per step.
    for (size_t i = 0; i < n; i += sizeof(char16_t), out += 4) {
        std::memcpy(out, hexDigits.pairs[bytes[i]], 2);
        std::memcpy(out + 2, hexDigits.pairs[bytes[i + 1]], 2);
    }
    return text;
}

// "Interpreter " and the context in decimal, made at once, without an intermediate text.
std::string interpreterText(WylID wylId) {
    static std::string_view const prefix = "Interpreter ";
    char digits[std::numeric_limits<decltype(wylId.value)>::digits10 + 1];
    auto const end = std::to_chars(digits, digits + sizeof digits, wylId.value).ptr;
    std::string text;
    text.reserve(prefix.size() + static_cast<size_t>(end - digits));
    text.append(prefix).append(digits, end);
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
    : key_(interpreterText(wylId)),
      value_(
          executingText(iip ? std::u16string_view(iip->getIIPSource()) : std::u16string_view())) {}

std::shared_ptr<std::string const> CrashTexts::sharedValue(
    std::shared_ptr<CrashTexts const> const& texts) {
    return std::shared_ptr<std::string const>(texts, &texts->value_);
}

std::shared_ptr<std::string const> CrashTexts::sharedAnnotation(
    std::shared_ptr<CrashTexts const> const& texts) {
    CrashTexts const& own = *texts;
    std::call_once(own.annotationOnce_, [&own] { own.annotation_ = joined(own.key_, own.value_); });
    return std::shared_ptr<std::string const>(texts, &own.annotation_);
}

}  // namespace tzk
