#pragma once

#include <streambuf>
#include <string>

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"

namespace foundation::core::io {

// A narrow stream buffer that writes UTF-8 text to a UTF-16 buffer, converted. Text reaches the
// UTF-16 buffer on sync and when the adaptor is destroyed; an incomplete trailing sequence waits
// for its remaining bytes. The encoding names the narrow side's encoding; empty means UTF-8, the
// only one supported. Empty for an empty target or another encoding.
TZKHOST_API boost::shared_ptr<std::streambuf> make_streambuf_adaptor(
    boost::shared_ptr<std::basic_streambuf<char16_t>> target, std::string const& encoding);

}  // namespace foundation::core::io
