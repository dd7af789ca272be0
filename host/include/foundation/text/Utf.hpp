#pragma once

#include <string>
#include <string_view>

#include "foundation/HostExport.hpp"

// Conversion between the host's UTF-16 text and UTF-8. Ill-formed input never fails: each
// ill-formed part (a lone surrogate, a truncated or overlong UTF-8 sequence, a byte that cannot
// start a sequence, a code point above U+10FFFF) becomes one U+FFFD.
namespace foundation::text {

TZKHOST_API std::string utf16ToUtf8(std::u16string_view text);
TZKHOST_API std::u16string utf8ToUtf16(std::string_view text);

}  // namespace foundation::text
