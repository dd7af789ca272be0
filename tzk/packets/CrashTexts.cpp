// The crash-report texts of a request, made when its packet first runs.
#include "packets/CrashTexts.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Writes the two upper-case hexadecimal digits of each of the n bytes at in, high nibble first,
// to the 2n characters at out.
void writeHex(unsigned char const* in, size_t n, char* out) {
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, then eight: each byte's nibbles are split into two lanes,
    // interleaved high before low, and turned into digits ('0' + nibble, 7 more from 10 on).
    __m128i const nibble = _mm_set1_epi8(0x0F);
    __m128i const nine = _mm_set1_epi8(9);
    __m128i const zero = _mm_set1_epi8('0');
    __m128i const letters = _mm_set1_epi8('A' - '0' - 10);
    auto const digits = [&](__m128i nibbles) {
        __m128i const past9 = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letters);
        return _mm_add_epi8(_mm_add_epi8(nibbles, zero), past9);
    };
    auto const store = [&](size_t at, __m128i nibbles) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * at), digits(nibbles));
    };
    auto const eight = [&](size_t at) {
        __m128i const bytes = _mm_loadl_epi64(reinterpret_cast<__m128i const*>(in + at));
        __m128i const high = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
        store(at, _mm_unpacklo_epi8(high, _mm_and_si128(bytes, nibble)));
    };
    for (; i + 16 <= n; i += 16) {
        __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(in + i));
        __m128i const high = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
        __m128i const low = _mm_and_si128(bytes, nibble);
        store(i, _mm_unpacklo_epi8(high, low));
        store(i + 8, _mm_unpackhi_epi8(high, low));
    }
    if (i + 8 <= n) {
        eight(i);
        i += 8;
    }
    // The bytes left, in a text of eight or more: its last eight, whose first digits are
    // written again, the same.
    if (i < n && n >= 8) {
        eight(n - 8);
        i = n;
    }
#endif
    for (; i < n; ++i) std::memcpy(out + 2 * i, hexDigits.pairs[in[i]], 2);
}

// "Executing request: " and the bytes of the source in memory order, in upper-case
// hexadecimal, two digits per byte; made in one allocation.
std::string executingText(std::u16string_view source) {
    static std::string_view const prefix = "Executing request: ";
    size_t const n = source.size() * sizeof(char16_t);
    std::string text(prefix.size() + 2 * n, '\0');
    prefix.copy(text.data(), prefix.size());
    writeHex(reinterpret_cast<unsigned char const*>(source.data()), n, text.data() + prefix.size());
    return text;
}

// "Interpreter " and the context in decimal, written at once and made in one step.
std::string interpreterText(WylID wylId) {
    static constexpr std::string_view prefix = "Interpreter ";
    char text[prefix.size() + std::numeric_limits<decltype(wylId.value)>::digits10 + 1];
    prefix.copy(text, prefix.size());
    auto const end = std::to_chars(text + prefix.size(), text + sizeof text, wylId.value).ptr;
    return std::string(text, end);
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
