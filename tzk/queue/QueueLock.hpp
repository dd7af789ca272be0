#pragma once

#include <boost/thread/recursive_mutex.hpp>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tzk::detail {

// Lets a spinning core wait without starving its sibling hyperthread.
inline void relaxCpu() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Takes the queue manager's mutex. Delivering threads and the interpreter each hold it for a
// span far shorter than a sleep and a wake-up: a thread that finds it held tries again for about
// that long before it blocks, so that a busy queue does not put one side to sleep on every
// packet.
inline void acquireQueueLock(boost::recursive_mutex& mutex) {
    constexpr int tries = 64;
    constexpr int pausesPerTry = 16;
    for (int i = 0; i < tries; ++i) {
        if (mutex.try_lock()) return;
        for (int p = 0; p < pausesPerTry; ++p) relaxCpu();
    }
    mutex.lock();
}

}  // namespace tzk::detail
