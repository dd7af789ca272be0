#pragma once

#include <cstdint>

#include <boost/optional.hpp>

#include "foundation/HostExport.hpp"

namespace services::io {

// Sets the custom size of the command window (rows, columns); an empty value means the
// window's own. Recorded as "window rows=<n|-> cols=<n|->".
TZKHOST_API void ioSetCustomCommandWindowSize(boost::optional<uint64_t> rows,
                                              boost::optional<uint64_t> cols);

// Flushes the pending output of the interpreter's streams; false when that failed (a knob).
// Recorded as "io flush".
TZKHOST_API bool ioFlush();

// The sink of the command window.
class TZKHOST_API CmdWinSinkHandle {
  public:
    // Marks the command window as written to ("cmdwin dirty=<0|1>").
    static void setDirty(bool dirty);
    static bool isDirty();
};

}  // namespace services::io
