#pragma once

#include <ostream>

#include "tzk/Export.hpp"
#include "tzk/PacketInfo.hpp"

namespace tzk {

// "IIP: " followed by the packet's own text, or by "nullptr" when it has none.
TZK_API std::ostream& operator<<(std::ostream& os, PacketInfo const& packet);
// The same text on a UTF-16 stream (written through its buffer).
TZK_API std::basic_ostream<char16_t>& operator<<(std::basic_ostream<char16_t>& os,
                                                 PacketInfo const& packet);

}  // namespace tzk
