/*
 * Counts the live QStackWatermark objects of each thread; the destructor journals before it
 * decrements, so the begin and end entries of a nested object carry the same depth.
 */
#include <string>

#include "Tolvarind/QStackWatermark.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace {
thread_local int watermarks = 0;
}  // namespace

QStackWatermark::QStackWatermark() {
    ++watermarks;
    tzkhost::testing::Journal::append(
        [] { return "stack watermark " + std::to_string(watermarks); });
}

QStackWatermark::~QStackWatermark() {
    tzkhost::testing::Journal::append(
        [] { return "stack watermark end " + std::to_string(watermarks); });
    --watermarks;
}

int QStackWatermark::depth() {
    return watermarks;
}
