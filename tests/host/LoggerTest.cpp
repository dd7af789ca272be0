#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json/Value.hpp"
#include "foundation/log/DiagnosticLogger.hpp"
#include "nvutil/tracelogger/IIPTraceLogger.hpp"
#include "nvutil/tracelogger/TraceLogger.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Logging.hpp"

namespace testing_ = tzkhost::testing;
using foundation::log::diagnostic_logger;

namespace {

// The reset in TearDown keeps masks and captured records from reaching tests that run later in the
// same process.
class Logger : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_::reset();
        testing_::captureLogs();
    }
    void TearDown() override { testing_::reset(); }

    // The text goes in through a callback, which writeRecord runs only if the level is enabled.
    static void write(diagnostic_logger& logger, unsigned level, std::string const& text) {
        foundation::log::writeRecord(logger, level, [&](std::ostream& os) { os << text; });
    }
};

}  // namespace

TEST_F(Logger, MasksAreOffUntilSetAndNothingIsWrittenMeanwhile) {
    diagnostic_logger logger("host::test");
    EXPECT_EQ(logger.levelMask(), 0u);
    bool built = false;
    // Doubling visits each single bit from 1 to 0x8000, 16 levels in all.
    for (unsigned level = 1; level <= 0x8000; level <<= 1) {
        EXPECT_FALSE(
            foundation::log::writeRecord(logger, level, [&](std::ostream&) { built = true; }));
    }
    EXPECT_FALSE(built);
    EXPECT_TRUE(testing_::capturedLogs().empty());
}

TEST_F(Logger, MaskByNameReachesLiveAndLaterLoggersAndRecordsCarryNameLevelText) {
    diagnostic_logger before("host::a");
    diagnostic_logger other("host::b");
    // The two bits make 0xC. The mask belongs to the name, so it applies to the logger that
    // already exists and to the one created next.
    testing_::setLogLevelMask("host::a", 0x4 | 0x8);
    diagnostic_logger after("host::a");
    EXPECT_EQ(before.levelMask(), 0xCu);
    EXPECT_EQ(after.levelMask(), 0xCu);
    EXPECT_EQ(other.levelMask(), 0u);

    write(before, 4, "first");
    write(after, 8, "second");
    // Bit 2 is not part of 0xC, so this record is dropped although the logger is on for other
    // levels.
    write(before, 2, "masked out");
    write(other, 4, "other is off");

    auto const records = testing_::capturedLogs();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].logger, "host::a");
    EXPECT_EQ(records[0].level, 4u);
    EXPECT_EQ(records[0].text, "first");
    EXPECT_EQ(records[1].level, 8u);
    EXPECT_EQ(records[1].text, "second");
    EXPECT_EQ(testing_::capturedLogs("host::b").size(), 0u);
}

TEST_F(Logger, LevelsAbove0x7FFFAreNeverEnabled) {
    diagnostic_logger logger("host::test");
    // Even a mask with all bits set enables nothing from 0x8000 up; 0x4000 is the highest level
    // that works.
    logger.setLevelMask(0xFFFFFFFFu);
    EXPECT_FALSE(foundation::log::levelBitSet(logger.levelMask(), 0x8000));
    EXPECT_FALSE(foundation::log::levelBitSet(logger.levelMask(), 0x10000));
    EXPECT_TRUE(foundation::log::levelBitSet(logger.levelMask(), 0x4000));
    write(logger, 0x8000, "never");
    EXPECT_TRUE(testing_::capturedLogs().empty());
}

TEST_F(Logger, IndentationIsPerThreadAndNeverNegative) {
    diagnostic_logger logger("host::test");
    logger.setLevelMask(1);
    // If the depth went to -1 here, the two increases would end at 1 and not at the 2 expected
    // below.
    logger.indent().decrease();  // at 0 already: stays 0
    logger.indent().increase();
    logger.indent().increase();
    write(logger, 1, "depth two");
    // Joining at once fixes the order of the records, so index 1 is the other thread's. It shows
    // depth 0 while this thread is still at 2.
    std::thread([&] { write(logger, 1, "other thread"); }).join();
    logger.indent().decrease();
    logger.indent().decrease();
    write(logger, 1, "back");

    auto const records = testing_::capturedLogs();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].indent, 2u);
    EXPECT_EQ(records[1].indent, 0u);
    EXPECT_EQ(records[2].indent, 0u);
}

TEST_F(Logger, RecordsOfManyThreadsArriveWholeWithTheirOwnLevel) {
    diagnostic_logger logger("host::test");
    logger.setLevelMask(0xFFFF);
    constexpr int threads = 4, perThread = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Each thread has a level bit of its own, 1, 2, 4 or 8, so a record's level tells
            // which thread wrote it.
            unsigned const level = 1u << t;
            for (int i = 0; i < perThread; ++i) write(logger, level, "t" + std::to_string(t));
        });
    }
    // All writers must be done before the records are read, or the count could fall short of 200.
    for (auto& w : workers) w.join();
    auto const records = testing_::capturedLogs();
    ASSERT_EQ(records.size(), size_t{threads * perThread});
    for (auto const& r : records) {
        // Recovers the thread number from the level, for example 4 gives 2. The search ends
        // because every level written here is a single bit.
        unsigned t = 0;
        while ((1u << t) != r.level) ++t;
        EXPECT_EQ(r.text, "t" + std::to_string(t));
    }
}

TEST_F(Logger, ResetClearsMasksAndCaptures) {
    diagnostic_logger logger("host::test");
    testing_::setLogLevelMask("host::test", 1);
    write(logger, 1, "kept until reset");
    // Makes sure there is something to clear; otherwise the checks after the reset would prove
    // nothing.
    ASSERT_EQ(testing_::capturedLogs().size(), 1u);

    testing_::reset();
    // The reset reaches both the logger that is still alive and the mask kept under its name.
    EXPECT_EQ(logger.levelMask(), 0u);
    EXPECT_EQ(foundation::log::levelMask("host::test"), 0u);
    EXPECT_TRUE(testing_::capturedLogs().empty());

    // A new capture starts empty and sees only what is written after it.
    testing_::captureLogs();
    // Turning capture on again does not bring the mask back, so it has to be set anew.
    logger.setLevelMask(1);
    write(logger, 1, "after");
    ASSERT_EQ(testing_::capturedLogs().size(), 1u);
    EXPECT_EQ(testing_::capturedLogs()[0].text, "after");
}

TEST_F(Logger, TraceEventsAreKeptOnlyWhileTracingIsOn) {
    nvutil::tracelogger::TraceLogger trace("TZK", nvutil::contextmgr::WylID(3), 42);
    EXPECT_FALSE(trace.getEnabled());
    // Dropped for good, not held back: after tracing is turned on, only the later event appears.
    trace.writeLog("dropped", {{"k", "v"}});
    EXPECT_TRUE(testing_::traceEvents().empty());

    testing_::setTraceEnabled(true);
    EXPECT_TRUE(trace.getEnabled());
    trace.writeLog("dequeue", {{"mode", "ppe"}, {"namedQueue", ""}});

    auto const events = testing_::traceEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].logger, "TZK");
    EXPECT_EQ(events[0].wylId, nvutil::contextmgr::WylID(3));
    EXPECT_EQ(events[0].emId, 42u);
    EXPECT_EQ(events[0].event, "dequeue");
    EXPECT_EQ(events[0].members.at("mode").asString(), "ppe");
    EXPECT_EQ(events[0].members.at("namedQueue").asString(), "");
    // The journal holds exactly one entry, so the dropped event left no trace there either.
    EXPECT_EQ(testing_::Journal::entries(),
              std::vector<std::string>{R"(trace TZK dequeue {"mode":"ppe","namedQueue":""})"});

    testing_::reset();
    EXPECT_FALSE(trace.getEnabled());
    EXPECT_TRUE(testing_::traceEvents().empty());
}

TEST_F(Logger, AWindowKeepsOnlyTheMostRecentTraceEventsAndCountsTheOthers) {
    nvutil::tracelogger::TraceLogger trace("TZK", nvutil::contextmgr::WylID(1), 1);
    testing_::setTraceEnabled(true);
    testing_::keepRecentTraceEvents(3);
    auto const names = [] {
        std::vector<std::string> out;
        for (auto const& e : testing_::traceEvents()) out.push_back(e.event);
        return out;
    };
    for (char const* event : {"a", "b"}) trace.writeLog(event, {});
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(testing_::droppedTraceEvents(), 0u);
    for (char const* event : {"c", "d", "e"}) trace.writeLog(event, {});
    EXPECT_EQ(names(), (std::vector<std::string>{"c", "d", "e"}));
    EXPECT_EQ(testing_::droppedTraceEvents(), 2u);

    // After reset every event is kept again.
    testing_::reset();
    testing_::setTraceEnabled(true);
    for (char const* event : {"a", "b", "c", "d"}) trace.writeLog(event, {});
    EXPECT_EQ(names().size(), 4u);
    EXPECT_EQ(testing_::droppedTraceEvents(), 0u);
}

TEST_F(Logger, PacketTraceRecordsIdentifierAndStatus) {
    nvutil::tracelogger::IIPTraceLogger trace(nvutil::contextmgr::WylID(1), 7);
    // The request's type does not show up in the event; only the identifier and the status do.
    struct AnyRequest {};
    trace.log(AnyRequest{}, {1, 2}, nvutil::tracelogger::IIP::Started);
    EXPECT_TRUE(testing_::traceEvents().empty());

    testing_::setTraceEnabled(true);
    trace.log(AnyRequest{}, {1, 2}, nvutil::tracelogger::IIP::Started);
    auto const events = testing_::traceEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].logger, "IIP");
    EXPECT_EQ(events[0].event, "iip");
    // The pair {1, 2} is written as "1:2", and the status as its number, which is 2 for Started.
    EXPECT_EQ(foundation::json::toJson(events[0].members), R"({"id":"1:2","status":2})");
}

TEST(JsonValue, WritesJsonNotation) {
    using foundation::json::Value;
    EXPECT_EQ(Value().toJson(), "null");
    EXPECT_EQ(Value(true).toJson(), "true");
    EXPECT_EQ(Value(-3).toJson(), "-3");
    // The largest 64-bit value keeps all its digits, which a detour through double would round.
    EXPECT_EQ(Value(uint64_t{18446744073709551615u}).toJson(), "18446744073709551615");
    EXPECT_EQ(Value(0.5).toJson(), "0.5");
    // JSON has no notation for infinity, so null takes its place.
    EXPECT_EQ(Value(std::numeric_limits<double>::infinity()).toJson(), "null");
    EXPECT_EQ(Value("a\"b\\c\n\x01").toJson(), R"("a\"b\\c\n\u0001")");
    // Members come out sorted by key, not in the order given.
    EXPECT_EQ(foundation::json::toJson({{"b", 1}, {"a", "x"}}), R"({"a":"x","b":1})");
    EXPECT_EQ(foundation::json::toJson({}), "{}");
}
