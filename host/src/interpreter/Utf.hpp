#pragma once

#include <string>
#include <string_view>

namespace interpreter::detail {

// UTF-16 to UTF-8 and back. Unpaired surrogates and malformed UTF-8 become U+FFFD.
std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);

}  // namespace interpreter::detail
