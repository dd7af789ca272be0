#pragma once

// Shared by the fuzz targets: the trap for a broken property and the decoding of fuzzed bytes
// into UTF-16 text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzsupport {

// Reports the broken property and aborts, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(char const* target, char const* what) {
    std::fprintf(stderr, "%s property broken: %s\n", target, what);
    std::fflush(stderr);
    std::abort();
}

inline void appendCodePoint(std::u16string& out, uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// UTF-8 to UTF-16. A byte that does not start a well-formed sequence (bad lead, truncated,
// overlong, encoded surrogate, beyond U+10FFFF) becomes the lone surrogate U+DC00 + byte, so
// every byte string is a text and lone surrogates are reachable too. Newline and carriage
// return are single bytes, which keeps the seeds readable and lets mutations hit them.
inline std::u16string decode(uint8_t const* data, size_t size) {
    std::u16string out;
    out.reserve(size);
    size_t i = 0;
    while (i < size) {
        uint8_t const lead = data[i];
        size_t length = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
            min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
            min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
            min = 0x10000;
        }
        bool ok = length != 0 && i + length <= size;
        for (size_t k = 1; ok && k < length; ++k) {
            ok = (data[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (data[i + k] & 0x3F);
        }
        ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            appendCodePoint(out, cp);
            i += length;
        } else {
            out.push_back(static_cast<char16_t>(0xDC00 + lead));
            ++i;
        }
    }
    return out;
}

inline std::u16string decode(std::string const& bytes) {
    return decode(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
}

}  // namespace fuzzsupport
