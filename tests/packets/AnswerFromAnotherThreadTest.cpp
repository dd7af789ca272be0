// A running packet that another thread answers (a shutdown, a flush of the execution stack):
// what its run switched on for the interpreter (impersonator, command-window size, capability
// list, a command line's plugin hooks) stays the run's until it unwinds, and the interpreter
// thread switches it off there, once.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "PacketTestSupport.hpp"
#include "PromptFunction.hpp"
#include "nvutil/ScopedFactoryRegistration.hpp"
#include "nvutil/capabilities_api/Management.hpp"
#include "nvutil/cmddistributor/EnqueueSettings.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "services/state/Impersonation.hpp"
#include "tzk/BaseTzkPlugin.hpp"
#include "tzk/EvalPacketInfo.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace tzktest {
namespace {

using namespace tzk;
using capabilities::CapabilityList;
using nvutil::capabilities_api::management::getCurrentCapabilities;

constexpr auto prompt = WhenToDequeue::DEQUEUE_AT_PROMPT;
constexpr char const* windowReset = "window rows=- cols=-";

class Someone : public nvutil::cmddistributor::Impersonable {
  public:
    std::u16string getName() const override { return u"someone"; }
};

// A command-line plugin whose line has 'commands' commands; its last command runs 'lastCommand'.
// Its hooks are counted, with the thread that ran post. Process-wide, reset by each test.
class LinePlugin : public TzkPlugin<nvutil::cmddistributor::EvalIIP> {
  public:
    struct Record {
        int commands = 1;
        std::function<void()> lastCommand;
        std::atomic<int> pres{0};
        std::atomic<int> posts{0};
        std::thread::id postThread;
    };
    static Record& record() {
        static Record r;
        return r;
    }
    static void reset() {
        record().commands = 1;
        record().lastCommand = nullptr;
        record().pres = 0;
        record().posts = 0;
        record().postThread = {};
    }

    using TzkPlugin::TzkPlugin;
    static BaseTzkPlugin* create(PluginOptions options, WylID const&) {
        return new LinePlugin(std::move(options));
    }

    std::unique_ptr<nvutil::cmddistributor::IIPResult> execute(inWorkSpace_tag* const) override {
        if (++executed_ == record().commands && record().lastCommand) record().lastCommand();
        return createResult(boost::none);
    }
    bool hasMoreCmds() const override { return handedOut_ < record().commands; }
    std::u16string getNextCommand() override {
        ++handedOut_;
        return u"command";
    }
    void pre() override { ++record().pres; }
    void post() override {
        record().postThread = std::this_thread::get_id();
        ++record().posts;
    }

  private:
    int handedOut_ = 0;
    int executed_ = 0;
};

// What the run switched on, as the interpreter sees it.
struct RunState {
    bool impersonated = false;  // the packet's impersonator is the current one
    size_t windowResets = 0;    // since the last command began
    uint32_t capabilities = 0;
    int posts = 0;
    size_t replies = 0;
};

class AnswerFromAnotherThread : public PacketTest {
  protected:
    // The manager runs in its virtual machine, as at the prompt.
    void SetUp() override {
        tzkhost::testing::reset();
        LinePlugin::reset();
        vm_.emplace(WylID(5), BvnID(1));
        tzk_ = DefaultTzk::create(WylID(5), BvnID(1));
    }
    void TearDown() override {
        tzk_.reset();
        vm_.reset();
        LinePlugin::reset();
        PacketTest::TearDown();
    }

    RunState now(uint64_t request) const {
        auto const current = services::state::svGetImpersonator();
        return RunState{current && current->getImpersonator() == someone_,
                        journalCount(windowReset) - resetsBefore_, getCurrentCapabilities().bits(),
                        LinePlugin::record().posts.load(), replies(request).size()};
    }

    // Runs 'answer' on a thread of its own and waits, bounded, until it has returned there: an
    // answer that waits for the run fails the test instead of hanging it.
    static bool answerElsewhere(std::function<void()> const& answer) {
        std::promise<void> returned;
        std::future<void> done = returned.get_future();
        std::thread other([&] {
            answer();
            returned.set_value();
        });
        bool const inTime = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        other.join();
        return inTime;
    }

    // A command line of the recording plugin with the packet's settings.
    void queueLine(uint64_t request) {
        auto iip = boost::make_shared<nvutil::cmddistributor::EvalIIP const>(
            u"line", TzkStreamID{0}, "recording line");
        PluginOptions options(iip, IDType(request, request), tzk_->getWylID(), prompt, u"");
        auto packet = DefaultPacketInfo::create(
            options, tzk_->getWylID(), tzk_, tzk_->getLocalEventMgr(),
            foundation::msg_svc::exchange::Routing(foundation::msg_svc::exchange::Address("client"),
                                                   request),
            caps, someone_, false, false, rows, cols, false, std::chrono::milliseconds(-1), {}, {});
        ASSERT_NE(dynamic_cast<ioreadline::EvalPacketInfo*>(packet.get()), nullptr);
        tzk_->enqueueEntry(prompt, std::move(packet), u"", {}, {}, {});
    }

    void runQueue() {
        InterpreterEvalFunction const evaluate = promptFunction(tzk_);
        for (int i = 0;
             i < 10 && tzk_->dequeue(boost::none, nvutil::cmddistributor::TZK_STREAM_ANY, evaluate);
             ++i) {
        }
    }

    struct Answer {
        char const* name;
        std::function<void(DefaultTzk&)> answer;
    };
    static std::vector<Answer> answers() {
        return {{"shutdown", [](DefaultTzk& tzk) { tzk.shutdown(); }},
                {"flush", [](DefaultTzk& tzk) { tzk.flushQueued(inExecutionStatus(4)); }}};
    }

    static constexpr CapabilityList caps = CapabilityList::fromBits(0x5);
    static constexpr uint64_t rows = 30;
    static constexpr uint64_t cols = 80;
    std::shared_ptr<Someone> const someone_ = std::make_shared<Someone>();
    std::optional<nvutil::vm::VirtualMachineScope> vm_;
    size_t resetsBefore_ = 0;
};

// Before the answer, after it while the run goes on, and after the run has unwound.
void expectSwitchedOffOnlyAtTheEnd(RunState const& during, RunState const& after, uint32_t before) {
    EXPECT_EQ(during.replies, 1u);
    EXPECT_TRUE(during.impersonated);
    EXPECT_EQ(during.windowResets, 0u);
    EXPECT_EQ(during.capabilities, 0x5u);
    EXPECT_EQ(after.replies, 1u);
    EXPECT_FALSE(after.impersonated);
    EXPECT_EQ(after.windowResets, 1u);
    EXPECT_EQ(after.capabilities, before);
}

TEST_F(AnswerFromAnotherThread, ATaskKeepsItsSettingsUntilItsRunUnwinds) {
    for (Answer const& a : answers()) {
        TearDown();
        SetUp();
        SCOPED_TRACE(a.name);
        uint32_t const before = getCurrentCapabilities().bits();
        bool returned = false;
        RunState during;
        Request r;
        r.task = [&] {
            resetsBefore_ = journalCount(windowReset);
            returned = answerElsewhere([&] { a.answer(*tzk_); });
            during = now(1);
            return boost::any();
        };
        r.capabilities = caps;
        r.impersonator = someone_;
        r.rows = rows;
        r.cols = cols;
        auto packet = make(r);
        ASSERT_TRUE(packet);
        tzk_->enqueueEntry(prompt, std::move(packet), u"", {}, {}, {});
        runQueue();

        EXPECT_TRUE(returned);
        expectSwitchedOffOnlyAtTheEnd(during, now(1), before);
        auto const result = onlyResult(1);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->getStatus(), 4);
    }
}

// A flush from another thread answers the packet that runs and the one suspended under it; the
// suspended one takes its settings back as it resumes, and they are off again once its run has
// unwound.
TEST_F(AnswerFromAnotherThread, ASuspendedPacketSwitchesItsSettingsOffAsItsOwnRunUnwinds) {
    bool returned = false;
    bool nestedRan = false;
    RunState resumed;
    Request outer;
    outer.task = [&] {
        Request inner;
        inner.number = 2;
        inner.id = IDType(2, 2);
        inner.task = [&] {
            returned = answerElsewhere([&] { tzk_->flushQueued(inExecutionStatus(4)); });
            return boost::any();
        };
        tzk_->enqueueEntry(prompt, make(inner), u"", {}, {}, {});
        nestedRan = tzk_->executeNow(IDType(2, 2));
        resetsBefore_ = journalCount(windowReset);
        resumed = now(1);
        return boost::any();
    };
    outer.impersonator = someone_;
    outer.rows = rows;
    outer.cols = cols;
    tzk_->enqueueEntry(prompt, make(outer), u"", {}, {}, {});
    runQueue();

    EXPECT_TRUE(nestedRan);
    EXPECT_TRUE(returned);
    EXPECT_TRUE(resumed.impersonated);
    RunState const after = now(1);
    EXPECT_FALSE(after.impersonated);
    EXPECT_EQ(after.windowResets, 1u);
    EXPECT_EQ(replies(1).size(), 1u);
    EXPECT_EQ(replies(2).size(), 1u);
}

// The line's post and its capability list are the interpreter thread's too, for the first
// packet of a line and for a follow-up that runs its last command.
TEST_F(AnswerFromAnotherThread, ACommandLineEndsOnTheInterpreterThreadAsItsRunUnwinds) {
    static auto* const registration = new nvutil::ScopedFactoryRegistration(
        PacketInfo::registerPlugin2("recording line", &LinePlugin::create, true));
    (void)registration;
    for (int const commands : {1, 2}) {
        for (Answer const& a : answers()) {
            TearDown();
            SetUp();
            SCOPED_TRACE(std::string(a.name) + ", line of " + std::to_string(commands));
            uint32_t const before = getCurrentCapabilities().bits();
            std::thread::id const interpreter = std::this_thread::get_id();
            bool returned = false;
            RunState during;
            LinePlugin::record().commands = commands;
            LinePlugin::record().lastCommand = [&] {
                resetsBefore_ = journalCount(windowReset);
                returned = answerElsewhere([&] { a.answer(*tzk_); });
                during = now(1);
            };
            queueLine(1);
            runQueue();

            EXPECT_TRUE(returned);
            RunState const after = now(1);
            expectSwitchedOffOnlyAtTheEnd(during, after, before);
            EXPECT_EQ(during.posts, 0);
            EXPECT_EQ(LinePlugin::record().pres.load(), 1);
            EXPECT_EQ(after.posts, 1);
            EXPECT_EQ(LinePlugin::record().postThread, interpreter);
            auto const result = onlyResult(1);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->getStatus(), 4);
        }
    }
}

}  // namespace
}  // namespace tzktest
