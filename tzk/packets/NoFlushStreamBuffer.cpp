#include "packets/NoFlushStreamBuffer.hpp"

#include <utility>

#include "queue/DefaultTzk.hpp"

namespace tzk {

namespace {

bool flushOnCurrentTzk(NoFlushStreamBuffer::Target const& target,
                       NoFlushStreamBuffer::Clock::time_point deadline) {
    auto const tzk = getCurrentDefaultTzk();
    if (!tzk) return false;
    tzk->timedFlush(target, deadline);
    return true;
}

}  // namespace

NoFlushStreamBuffer::NoFlushStreamBuffer(Target target)
    : NoFlushStreamBuffer(std::move(target), &Clock::now, &flushOnCurrentTzk) {}

NoFlushStreamBuffer::NoFlushStreamBuffer(Target target, ClockFunction clock,
                                         FlushScheduler schedule)
    : target_(std::move(target)),
      clock_(std::move(clock)),
      schedule_(std::move(schedule)),
      // So that the first sync after the first write schedules at once.
      lastFlush_(clock_() - std::chrono::milliseconds(200)) {}

NoFlushStreamBuffer::~NoFlushStreamBuffer() {
    if (!target_) return;
    try {
        target_->pubsync();
    } catch (...) {
    }
}

NoFlushStreamBuffer::int_type NoFlushStreamBuffer::overflow(int_type c) {
    written_ = true;
    if (traits_type::eq_int_type(c, traits_type::eof())) return c;
    char16_t const ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) < 0 ? traits_type::eof() : c;
}

std::streamsize NoFlushStreamBuffer::xsputn(char16_t const* s, std::streamsize n) {
    written_ = true;
    target_->sputn(s, n);
    return n;
}

int NoFlushStreamBuffer::sync() {
    Clock::time_point const now = clock_();
    if (!written_) return 0;
    auto const since = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastFlush_);
    if (since.count() < static_cast<int64_t>(interval_)) return 0;
    try {
        if (schedule_(target_, now + std::chrono::milliseconds(interval_))) lastFlush_ = now;
    } catch (...) {
        // A flush that cannot be scheduled must not turn the stream bad, or the interpreter
        // would drop everything written after it; the next sync asks again.
    }
    return 0;
}

}  // namespace tzk
