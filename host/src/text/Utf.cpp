/*
 * Converts between UTF-16 and UTF-8 by way of single code points. Each direction decodes one code
 * point, advances past its input and appends it in the other encoding. Ill-formed input never
 * fails the call: it turns into U+FFFD and decoding goes on behind it.
 */
#include "foundation/text/Utf.hpp"

#include <cstdint>

namespace foundation::text {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool isHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Picks the shortest form for the value; the caller must pass a valid code point. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // The offset leaves 20 bits, ten for each surrogate. U+1F600 becomes 0xF600, which splits
        // into 0x3D and 0x200 and gives D83D DE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Decodes one code point starting at text[i] and advances i past it. An ill-formed part yields
// U+FFFD and consumes the lead byte plus the continuation bytes that were still acceptable, so the
// next well-formed character is never swallowed.
char32_t decodeUtf8(std::string_view text, size_t& i) {
    auto const byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    // Needs i < text.size(). The lead byte is consumed at once, so each call makes progress, even
    // on bad input.
    uint8_t const lead = byte(i++);
    if (lead < 0x80) return lead;

    size_t length = 0;
    char32_t c = 0;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 3;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        // A stray continuation byte, the leads C0 and C1, and F5 and above can start no character.
        return replacement;
    }
    for (size_t n = 0; n < length; ++n) {
        if (i >= text.size()) return replacement;
        uint8_t const b = byte(i);
        uint8_t const lo = n == 0 ? low : 0x80;
        uint8_t const hi = n == 0 ? high : 0xBF;
        // The rejected byte is not consumed. In E2 82 41 the first two bytes yield one U+FFFD, and
        // the next call starts at 41 and returns 'A'.
        if (b < lo || b > hi) return replacement;
        c = (c << 6) | (b & 0x3F);
        ++i;
    }
    return c;
}

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (isHighSurrogate(c)) {
            // A high surrogate counts only with a low one right behind it: D83D DE00 gives 0x10000
            // + 0xF400 + 0x200 = U+1F600. When the pair is incomplete, the following unit is not
            // skipped but handled on its own.
            if (i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                c = replacement;
            }
        } else if (isLowSurrogate(c)) {
            c = replacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // One unit per byte is the most this can need, since a surrogate pair comes from four bytes.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) appendUtf16(out, decodeUtf8(text, i));
    return out;
}

}  // namespace foundation::text
