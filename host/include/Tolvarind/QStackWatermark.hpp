#pragma once

#include "foundation/HostExport.hpp"

// The interpreter's stack watermark: while it lives, the interpreter measures its recursion
// limit from where it was made, so a nested command loop starts with a fresh budget. Watermarks
// nest per thread. The stand-in only counts them: it records "stack watermark <depth>" when one
// is made and "stack watermark end <depth>" when it ends.
class TZKHOST_API QStackWatermark {
  public:
    QStackWatermark();
    ~QStackWatermark();
    QStackWatermark(QStackWatermark const&) = delete;
    QStackWatermark& operator=(QStackWatermark const&) = delete;

    // The number of watermarks alive on the calling thread.
    static int depth();
};
