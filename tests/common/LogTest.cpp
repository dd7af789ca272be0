/*
 * Runs small logged functions and compares the captured records with exact texts, levels and
 * indentation. A test sets a level mask on its logger, calls helpers that open scopes, then reads
 * the records back by logger name. The helpers store their signatures in thread-local strings, so
 * a thread must have run them before it compares against those strings. The trace tests follow the
 * same pattern with an on/off switch in place of the mask, and the fixtures reset the shared host
 * state around a test.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <boost/make_shared.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/Log.hpp"
#include "common/TZKTraceLogger.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Logging.hpp"

namespace testing_ = tzkhost::testing;
using nvutil::cmddistributor::IDType;
using nvutil::contextmgr::BvnID;
using nvutil::contextmgr::WylID;
namespace WhenToDequeue = nvutil::cmddistributor::WhenToDequeue;

namespace {

constexpr uint32_t scopeBits = tzk::logLevel::scopeEntry | tzk::logLevel::scopeExit;
constexpr uint32_t allBits = 0x7FFF;

// A request and a packet as the log sees them: a request has toString(), a packet getIIP().
struct FakeRequest {
    std::u16string toString() const { return u"x = 1;"; }
};
struct FakePacket {
    boost::shared_ptr<FakeRequest const> iip;
    boost::shared_ptr<FakeRequest const> const& getIIP() const { return iip; }
};

// Counts how often its text form is built.
struct Counted {};
// Grows only in the write function below, so zero proves that a value reached the logger without
// being formatted.
int countedWrites = 0;

}  // namespace

// A specialisation must be declared in a namespace that encloses the template, so the unnamed
// namespace is closed before it and reopened after it. It also has to precede the first logging of
// a Counted value.
template <>
struct tzk::LogValue<Counted> {
    static void write(std::ostream& os, Counted const&) {
        ++countedWrites;
        os << "counted";
    }
};

namespace {

class Log : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_::reset();
        testing_::captureLogs();
        // This is a plain global, so without the assignment a count from an earlier test in the
        // same process would carry over.
        countedWrites = 0;
    }
    void TearDown() override { testing_::reset(); }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (auto const& r : testing_::capturedLogs(logger.name())) out.push_back(r.text);
        return out;
    }

    // GoogleTest builds a new fixture object for each test, so the logger starts with its mask at
    // zero and a mask set in one test does not reach the next.
    tzk::DiagnosticLogger logger{"tzk::LogTest"};
};

// Logged operations as the library writes them. Each records its own signature for the
// checks, per thread so that threads running them do not share the strings.
thread_local std::string innerSignature;
thread_local std::string outerSignature;

// The signature is stored before the throw, so the checks can use it after a failed call too. With
// fail set, unwinding leaves the scope and its exit text gains " [throw]".
void inner(tzk::DiagnosticLogger& logger, bool fail) {
    TZK_LOG_SCOPE(logger);
    innerSignature = tzkLogScope_.signature();
    tzk::logArguments(logger, TZK_LOG_ARG(fail));
    if (fail) throw std::runtime_error("inner failed");
}

void outer(tzk::DiagnosticLogger& logger, bool fail) {
    TZK_LOG_SCOPE(logger);
    outerSignature = tzkLogScope_.signature();
    inner(logger, fail);
}

int cancelLike(tzk::DiagnosticLogger& logger, int status) {
    TZK_LOG_SCOPE_RESULT(scope, int, logger, "status");
    return scope.setResult(status);
}

boost::shared_ptr<FakePacket> dequeueLike(tzk::DiagnosticLogger& logger,
                                          boost::shared_ptr<FakePacket> next) {
    TZK_LOG_SCOPE_RESULT(scope, boost::shared_ptr<FakePacket>, logger, "next");
    // For a null packet setResult is not called, yet a result record still appears: the scope
    // falls back to an empty pointer, printed as "next=null_ptr".
    if (next) scope.setResult(next);
    return next;
}

// Opens a scope from a destructor that runs while another exception unwinds the stack.
struct LogsWhileUnwinding {
    tzk::DiagnosticLogger& logger;
    // Passes false because an exception escaping this destructor during unwinding would end the
    // process through std::terminate.
    ~LogsWhileUnwinding() { inner(logger, false); }
};

}  // namespace

TEST_F(Log, MasksOffWriteNothingAndBuildNoText) {
    outer(logger, false);
    EXPECT_THROW(outer(logger, true), std::runtime_error);
    tzk::logRecord(logger, tzk::logLevel::progress, Counted{});
    tzk::logArguments(logger, TZK_LOG_ARG(Counted{}));
    EXPECT_EQ(cancelLike(logger, 3), 3);
    EXPECT_TRUE(testing_::capturedLogs().empty());
    EXPECT_EQ(countedWrites, 0);
    EXPECT_EQ(logger.indent().depth(), 0u);
}

TEST_F(Log, ScopesWriteEntryAndExitWithTheSignatureAndIndentNestedScopes) {
    logger.setLevelMask(scopeBits);
    outer(logger, false);

    EXPECT_NE(outerSignature.find("outer(tzk::DiagnosticLogger&, bool)"), std::string::npos)
        << outerSignature;
    EXPECT_EQ(outerSignature.rfind("void ", 0), 0u) << "the signature starts with the result type";
    auto const records = testing_::capturedLogs(logger.name());
    // The order is outer entry, inner entry, inner exit, outer exit. The argument record of inner
    // is absent because its level, 2, is not in the mask of 32 and 64.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].text, outerSignature);
    EXPECT_EQ(records[0].level, 32u);
    EXPECT_EQ(records[0].indent, 0u);
    EXPECT_EQ(records[1].text, innerSignature);
    EXPECT_EQ(records[1].indent, 1u);
    EXPECT_EQ(records[2].text, innerSignature);
    EXPECT_EQ(records[2].level, 64u);
    EXPECT_EQ(records[2].indent, 1u);
    EXPECT_EQ(records[3].text, outerSignature);
    EXPECT_EQ(records[3].level, 64u);
    EXPECT_EQ(records[3].indent, 0u);
    EXPECT_EQ(logger.indent().depth(), 0u);
}

TEST_F(Log, ScopeLeftByAnExceptionIsMarkedAndTheExceptionPassesUnchanged) {
    logger.setLevelMask(scopeBits);
    try {
        outer(logger, true);
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "inner failed");
    }
    EXPECT_EQ(texts(),
              (std::vector<std::string>{outerSignature, innerSignature, innerSignature + " [throw]",
                                        outerSignature + " [throw]"}));
    EXPECT_EQ(logger.indent().depth(), 0u);
}

// The guard's destructor opens its scope while the logic_error is already in flight. A scope that
// merely asked whether some exception is active would mark this exit; the mark belongs to a scope
// that an exception itself leaves.
TEST_F(Log, ScopeOpenedDuringUnwindingAndLeftNormallyIsNotMarked) {
    logger.setLevelMask(scopeBits);
    EXPECT_THROW(
        {
            LogsWhileUnwinding guard{logger};
            throw std::logic_error("unwinding");
        },
        std::logic_error);
    EXPECT_EQ(texts(), (std::vector<std::string>{innerSignature, innerSignature}));
}

TEST_F(Log, ScopesOfSeveralThreadsKeepTheirOwnIndentation) {
    outer(logger, false);  // this thread's copies of the signatures
    logger.setLevelMask(scopeBits);
    constexpr int threads = 4, rounds = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this] {
            for (int i = 0; i < rounds; ++i) outer(logger, false);
        });
    }
    for (auto& w : workers) w.join();
    auto const records = testing_::capturedLogs(logger.name());
    ASSERT_EQ(records.size(), size_t{threads * rounds * 4});
    for (auto const& r : records) {
        // Records of different threads may interleave, so each is judged by its own text and not
        // by its position. A depth counter shared by the threads could give an outer record a
        // depth above 0.
        EXPECT_EQ(r.indent, r.text == innerSignature ? 1u : 0u) << r.text;
    }
    EXPECT_EQ(logger.indent().depth(), 0u);
}

// An exit record needs its level on both when the scope opens and when it closes. The first block
// opens at mask 0 and closes with all bits on, the second does the reverse, and neither writes an
// exit. The depth returns to 0 both times.
TEST_F(Log, ExitFollowsTheDecisionTakenAtOpening) {
    {
        TZK_LOG_SCOPE(logger);
        logger.setLevelMask(allBits);  // switched on inside the scope: no exit record
    }
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(logger.indent().depth(), 0u);

    {
        TZK_LOG_SCOPE(logger);
        EXPECT_EQ(logger.indent().depth(), 1u);
        logger.setLevelMask(0);  // switched off inside: the indentation still returns
    }
    EXPECT_EQ(texts().size(), 1u);
    EXPECT_EQ(logger.indent().depth(), 0u);
}

TEST_F(Log, ResultRecordsComeBeforeTheExitRecord) {
    logger.setLevelMask(allBits);
    EXPECT_EQ(cancelLike(logger, 3), 3);
    auto records = testing_::capturedLogs(logger.name());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].text, "status=3");
    EXPECT_EQ(records[1].level, 128u);
    EXPECT_EQ(records[2].level, 64u);

    testing_::clearCapturedLogs();
    dequeueLike(logger, nullptr);
    auto packet = boost::make_shared<FakePacket>();
    dequeueLike(logger, packet);
    records = testing_::capturedLogs(logger.name());
    // Two calls of three records each put the results at indexes 1 and 4. The first call had no
    // packet, the second a packet whose IIP is null.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[1].text, "next=null_ptr");
    EXPECT_EQ(records[4].text, "next=IIP: null_ptr");
}

TEST_F(Log, ValuesPrintInTheirTextForms) {
    auto const request = boost::make_shared<FakeRequest const>();
    std::ostringstream address;
    address << static_cast<void const*>(request.get());
    auto const packet = boost::make_shared<FakePacket>(FakePacket{request});

    struct Case {
        char const* what;
        std::string text;
        // The halves of an IDType follow each other without a separator, and a zero half prints as
        // a bare 0, so (0, 255) gives "00xff". A count ends in a newline, but "Inf" does not.
        // UTF-16 becomes UTF-8: U+00E9 takes two bytes, and the surrogate pair of U+1F600 takes
        // four.
        std::string expected;
    } const cases[] = {
        {"IDType", tzk::logText(IDType(0x1A, 0x2B)), "0x1a0x2b"},
        {"IDType zero", tzk::logText(IDType(0, 0)), "00"},
        {"IDType mixed", tzk::logText(IDType(0, 255)), "00xff"},
        {"no count", tzk::logText(boost::optional<size_t>()), "Inf"},
        {"count", tzk::logText(boost::optional<size_t>(5)), "5\n"},
        {"WylID", tzk::logText(WylID(12)), "12"},
        {"BvnID", tzk::logText(BvnID(99)), "99"},
        {"mode", tzk::logText(WhenToDequeue::DEQUEUE_AT_DEBUG_PROMPT), "5"},
        {"bool", tzk::logText(true), "1"},
        {"text", tzk::logText(std::u16string(u"caf\u00e9 \U0001F600")),
         "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"text literal", tzk::logText(u"\u00e9"), "\xc3\xa9"},
        {"empty request", tzk::logText(boost::shared_ptr<FakeRequest const>()), "null_ptr"},
        {"request", tzk::logText(request), address.str() + "\nx = 1;"},
        {"empty packet", tzk::logText(boost::shared_ptr<FakePacket>()), "null_ptr"},
        {"packet", tzk::logText(packet), "IIP: " + address.str() + "\nx = 1;"},
        {"std packet", tzk::logText(std::shared_ptr<FakePacket>()), "null_ptr"},
    };
    for (auto const& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

TEST_F(Log, ArgumentRecordsNameEachValue) {
    logger.setLevelMask(tzk::logLevel::arguments);
    IDType const id(0x1A, 0x2B);
    WylID const wylid(3);
    std::u16string const name = u"job";
    boost::optional<size_t> const maximum;
    // TZK_LOG_ARG takes the label from the expression as written, so renaming one of these locals
    // changes the expected text. logArg is given its label explicitly instead.
    tzk::logArguments(logger, TZK_LOG_ARG(id), TZK_LOG_ARG(wylid), TZK_LOG_ARG(name),
                      TZK_LOG_ARG(maximum),
                      tzk::logArg("dequeueMode", WhenToDequeue::DEQUEUE_AT_PPE));
    auto const records = testing_::capturedLogs(logger.name());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 2u);
    EXPECT_EQ(records[0].text, " id=0x1a0x2b wylid=3 name=job maximum=Inf dequeueMode=1");
}

TEST(LogLevel, EnabledWhenMaskAndLevelAnd0x7FFFIsNotZero) {
    tzk::DiagnosticLogger logger("tzk::LevelTest");
    struct Case {
        uint32_t mask;
        unsigned level;
        bool enabled;
    } const cases[] = {
        {0, 32, false},
        {32, 32, true},
        {0xFFFFFFFF, 0x8000, false},
        {0x8000, 0x8000, false},
        {2 | 8, 8, true},
        {2 | 8, 4, false},
        {0x7FFF, 512, true},
        {0xFFFFFFFF, 0x8010, true},  // the 0x8000 bit is ignored
    };
    for (auto const& c : cases) {
        logger.setLevelMask(c.mask);
        // Worked through the table: level 0x8010 under a full mask leaves 0x10 and is enabled,
        // 0x8000 leaves 0 and is not, and mask 10 (2 and 8) with level 4 also leaves 0.
        EXPECT_EQ(tzk::isLevelEnabled(logger, c.level), c.enabled)
            << std::hex << "mask " << c.mask << " level " << c.level;
    }
}

TEST(LogLevel, TheLibraryLoggersCarryTheirNames) {
    EXPECT_EQ(tzk::defaultTzkLogger().name(), "tzk::DefaultTzk");
    EXPECT_EQ(tzk::defaultPacketInfoLogger().name(), "tzk::DefaultPacketInfo");
    EXPECT_EQ(tzk::epiLogger().name(), "tzk::EPI");
    EXPECT_EQ(tzk::userEvalPluginLogger().name(), "tzk::UserEvalPlugin");
    EXPECT_EQ(tzk::userEventsLogger().name(), "tzk::UserEvents");
    EXPECT_EQ(tzk::workProcsLogger().name(), "tzk::WorkProcs");
    EXPECT_EQ(tzk::pauseDequeueLogger().name(), "tzk::PauseDequeue::dequeue");
    EXPECT_EQ(&tzk::defaultTzkLogger(), &tzk::defaultTzkLogger());
    // Masks set by name reach the library's loggers.
    testing_::setLogLevelMask("tzk::DefaultTzk", 8);
    EXPECT_EQ(tzk::defaultTzkLogger().levelMask(), 8u);
    // This test has no fixture and the library's loggers are shared by the whole process, so the
    // reset is both something to check and the cleanup for mask 8.
    testing_::reset();
    EXPECT_EQ(tzk::defaultTzkLogger().levelMask(), 0u);
}

// ---- Trace log ----------------------------------------------------------------------------

class TzkTrace : public ::testing::Test {
  protected:
    void SetUp() override { testing_::reset(); }
    void TearDown() override { testing_::reset(); }
};

TEST_F(TzkTrace, TextsOfModesAndPermissions) {
    char const* const modes[] = {"unknown",          "ppe",          "pause", "prompt",
                                 "non-debug prompt", "debug prompt", "idle",  "bootstrap"};
    for (uint32_t m = 0; m < 8; ++m) {
        EXPECT_EQ(tzk::whenToDequeueToString(static_cast<WhenToDequeue::WhenToDequeue>(m)),
                  modes[m]);
    }
    EXPECT_EQ(tzk::permissionToString(0u), "bootstrap only");
    EXPECT_EQ(tzk::permissionToString(1u), "prewarm and bootstrap only");
    EXPECT_EQ(tzk::permissionToString(2u), "all");
}

TEST_F(TzkTrace, ValuesOutsideTheEnumerationsStopTheProcess) {
    // The threadsafe style runs the test binary afresh for the child instead of only forking,
    // which matters because other tests in this program start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(tzk::permissionToString(3u), "not possible");
    EXPECT_DEATH(tzk::whenToDequeueToString(static_cast<WhenToDequeue::WhenToDequeue>(8)),
                 "not possible");
}

TEST_F(TzkTrace, EventsAreWrittenOnlyWhileTracingIsOn) {
    // Created while tracing is off and used again after it is switched on, so the logger has to
    // follow the switch, not a copy taken at construction.
    auto trace = tzk::makeTzkTraceLogger(WylID(4), 77);
    EXPECT_EQ(trace.getName(), "TZK");
    EXPECT_FALSE(trace.getEnabled());
    tzk::traceSetPermission(trace, 2u);
    tzk::traceDequeue(trace, WhenToDequeue::DEQUEUE_AT_PAUSE, u"");
    EXPECT_TRUE(testing_::traceEvents().empty());

    testing_::setTraceEnabled(true);
    ASSERT_TRUE(trace.getEnabled());
    tzk::traceSetPermission(trace, 1u);
    tzk::traceDequeue(trace, WhenToDequeue::DEQUEUE_AT_PAUSE, u"");
    tzk::traceDequeue(trace, WhenToDequeue::DEQUEUE_AT_PPE, u"caf\u00e9");

    auto const events = testing_::traceEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].logger, "TZK");
    EXPECT_EQ(events[0].wylId, WylID(4));
    EXPECT_EQ(events[0].emId, 77u);
    EXPECT_EQ(events[0].event, "setPermission");
    EXPECT_EQ(foundation::json::toJson(events[0].members),
              R"({"permission":"prewarm and bootstrap only"})");
    EXPECT_EQ(events[1].event, "dequeue");
    EXPECT_EQ(foundation::json::toJson(events[1].members), R"({"mode":"pause","namedQueue":""})");
    EXPECT_EQ(events[2].members.at("mode").asString(), "ppe");
    EXPECT_EQ(events[2].members.at("namedQueue").asString(), "caf\xc3\xa9");
}

TEST_F(TzkTrace, PacketStatusesAreSkippedWithoutALoggerOrWhileOff) {
    auto const packetTrace = tzk::makeIIPTraceLogger(WylID(4), 77);
    FakeRequest const request;
    // Two cases in turn: a logger while tracing is off, then tracing on with a null logger. Either
    // condition alone must suppress the event.
    tzk::traceIIPStatus(&packetTrace, request, IDType(1, 2), nvutil::tracelogger::IIP::Queued);
    testing_::setTraceEnabled(true);
    tzk::traceIIPStatus<FakeRequest>(nullptr, request, IDType(1, 2),
                                     nvutil::tracelogger::IIP::Queued);
    EXPECT_TRUE(testing_::traceEvents().empty());

    tzk::traceIIPStatus(&packetTrace, request, IDType(1, 2), nvutil::tracelogger::IIP::Queued);
    auto const events = testing_::traceEvents();
    ASSERT_EQ(events.size(), 1u);
    // The trace puts a colon between the halves of the identifier, where the diagnostic log would
    // print "0x10x2", and writes the status as a number.
    EXPECT_EQ(foundation::json::toJson(events[0].members), R"({"id":"1:2","status":1})");
}
