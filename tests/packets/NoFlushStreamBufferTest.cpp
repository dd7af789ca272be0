// The throttled stream buffer: writes go straight through, flush requests become at most one
// deferred flush per 100 ms. Time is an injected clock; the scheduler records what it is asked.
#include "packets/NoFlushStreamBuffer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "nvutil/vm/VirtualMachine.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace {

using tzk::NoFlushStreamBuffer;
using Clock = NoFlushStreamBuffer::Clock;
using std::chrono::milliseconds;
using tzkhost::testing::Journal;

// Takes at most 'capacity' characters of each write and counts its synchronisations.
class Target : public std::basic_streambuf<char16_t> {
  public:
    std::u16string text;
    int syncs = 0;
    std::streamsize capacity = 1000;

  protected:
    std::streamsize xsputn(char16_t const* s, std::streamsize n) override {
        std::streamsize const taken = std::min(n, capacity);
        text.append(s, static_cast<size_t>(taken));
        return taken;
    }
    int sync() override {
        ++syncs;
        return 0;
    }
};

class Throttle : public ::testing::Test {
  protected:
    Throttle()
        : target_(boost::make_shared<Target>()),
          buffer_(
              std::in_place, target_, [this] { return now_; },
              [this](NoFlushStreamBuffer::Target const& t, Clock::time_point deadline) {
                  EXPECT_EQ(t, target_);
                  if (throws_) throw std::runtime_error("OrderedWorkQueue already terminated");
                  if (!haveManager_) return false;
                  deadlines_.push_back(
                      std::chrono::duration_cast<milliseconds>(deadline - start_).count());
                  return true;
              }) {}

    void at(int ms) { now_ = start_ + milliseconds(ms); }
    int sync() { return buffer_->pubsync(); }
    void write(std::u16string const& s) {
        buffer_->sputn(s.data(), static_cast<std::streamsize>(s.size()));
    }

    Clock::time_point const start_ = Clock::now();
    Clock::time_point now_ = start_;
    bool throws_ = false;
    bool haveManager_ = true;
    std::vector<int64_t> deadlines_;  // ms after start
    boost::shared_ptr<Target> target_;
    std::optional<NoFlushStreamBuffer> buffer_;
};

TEST_F(Throttle, AtMostOneDeferredFlushPerIntervalOnceSomethingWasWritten) {
    EXPECT_EQ(sync(), 0);  // nothing written: nothing scheduled
    EXPECT_TRUE(deadlines_.empty());
    write(u"abc");
    EXPECT_EQ(target_->text, u"abc");  // straight through
    struct Step {
        int at;
        std::vector<int64_t> deadlines;
    };
    for (Step const& s : {Step{0, {100}}, Step{50, {100}}, Step{99, {100}}, Step{100, {100, 200}},
                          Step{150, {100, 200}}, Step{200, {100, 200, 300}}}) {
        SCOPED_TRACE("sync at " + std::to_string(s.at) + " ms");
        at(s.at);
        EXPECT_EQ(sync(), 0);
        EXPECT_EQ(deadlines_, s.deadlines);  // also without new writes
    }
    EXPECT_EQ(target_->syncs, 0);  // the flush itself is the scheduler's
}

TEST_F(Throttle, AFlushThatCannotBeScheduledIsAskedForAgainAndTheStreamStaysGood) {
    std::basic_ostream<char16_t> stream(&*buffer_);
    stream.write(u"a", 1);
    haveManager_ = false;  // no current queue manager: nothing scheduled
    stream.flush();
    throws_ = true;  // the flush queue refuses
    at(10);
    stream.flush();
    EXPECT_TRUE(stream.good());
    stream.write(u"b", 1);
    EXPECT_EQ(target_->text, u"ab");
    throws_ = false;
    haveManager_ = true;
    at(20);
    stream.flush();
    EXPECT_EQ(deadlines_, std::vector<int64_t>{120});
}

TEST_F(Throttle, WritesReportWhatWasAskedAndTheEndFlushesAtOnce) {
    target_->capacity = 2;
    EXPECT_EQ(buffer_->sputn(u"abcd", 4), 4);
    EXPECT_EQ(target_->text, u"ab");
    using traits = std::char_traits<char16_t>;
    EXPECT_TRUE(traits::eq_int_type(buffer_->sputc(u'x'), traits::to_int_type(u'x')));
    EXPECT_EQ(target_->text, u"abx");
    buffer_.reset();
    EXPECT_EQ(target_->syncs, 1);
}

// By default the flush is the current queue manager's timed flush; without one nothing is
// scheduled.
TEST(ThrottleOnTheManager, TheFirstSyncAsksTheCurrentManagerForATimedFlush) {
    tzkhost::testing::reset();
    auto const target = boost::make_shared<Target>();
    {
        NoFlushStreamBuffer outside(target);
        outside.sputn(u"a", 1);
        outside.pubsync();
    }
    EXPECT_EQ(Journal::count("interpreter requestLineNoService"), 0u);

    tzk::WylID const context(33);
    nvutil::vm::VirtualMachineScope vm(context, tzk::BvnID(33));
    auto const manager = tzk::DefaultTzk::create(context, tzk::BvnID(33));
    NoFlushStreamBuffer buffer(target);
    buffer.sputn(u"b", 1);
    buffer.pubsync();
    EXPECT_EQ(Journal::count("interpreter requestLineNoService"), 1u);
    manager->shutdown();
}

}  // namespace
