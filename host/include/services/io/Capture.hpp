#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/HostExport.hpp"
#include "nvutil/io/StreamType.hpp"

namespace services::io {

// A piece of text written to one stream.
using CapturedChunk = std::pair<nvutil::io::StreamTypeEnum, std::u16string>;
using CapturedChunks = std::vector<CapturedChunk>;
// Hands captured chunks over while a capture runs: the routing takes the chunks of the given
// stream type out of the vector.
using CaptureRoute = std::function<void(CapturedChunks& chunks, nvutil::io::StreamTypeEnum type)>;

// Runs print while it captures what print writes to the interpreter's output and error streams
// (each write one chunk, in the order of writing). The stand-in hands nothing to route while it
// captures: it returns every chunk. Writes that the printer makes to buffers it installs itself
// are not captured. The previous buffers are back in place when it returns or throws.
TZKHOST_API CapturedChunks captureTextOf(std::function<void()> const& print,
                                         CaptureRoute const& route);

}  // namespace services::io
