// The input-request event that the prompt announces before it waits for input.
#include "EnqueueTestSupport.hpp"
#include "tzkhost/testing/ActiveEventMgr.hpp"
#include "tzkhost/testing/Prompt.hpp"

namespace enqtest {
namespace {

using tzkhost::testing::Journal;

class InputRequestTest : public QueueFixture {
  protected:
    // The input-request publications in the journal, as "em=<id> requester=<n>".
    static std::vector<std::string> published() {
        std::string const prefix = "publish nvutil::utils::TzkInputRequestEvent flag=0 ";
        std::vector<std::string> out;
        for (auto const& e : Journal::entries())
            if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
        return out;
    }
    static std::string on(boost::shared_ptr<EventMgr> const& em, int requester) {
        std::string text = "em=";
        text += std::to_string(em->getID()) + " requester=" + std::to_string(requester);
        return text;
    }
    // The id of the event manager of every later input request (the process-wide one), from
    // the first publication.
    static std::string processEm(std::string const& publication) {
        return publication.substr(0, publication.find(' '));
    }
};

TEST_F(InputRequestTest, TheDefaultAndHigherContextsTellTheirCommandDistributor) {
    auto const active = nvutil::eventmgr::createLocalEventMgr();
    tzkhost::testing::setActiveEventMgr(active);
    tzkhost::testing::setPromptContextActive(true);
    tzkhost::testing::setPromptInputRequester(2);
    DefaultTzkTestAccess::pushExecuting(
        *tzk_,
        TzkQueueEntry(WTD::DEQUEUE_AT_PROMPT, FakePacket::make("a", IDType(5, 0)), u"", u"", {}));

    tzk_->publishTzkInputRequestEvent(IDType(5, 6));

    std::string request = "cmddistributor requestInput wylid=";
    request += std::to_string(wylid_.value) + " requester=2 id=5:6 depth=1";
    EXPECT_EQ(Journal::count(request), 1u);
    auto const events = published();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0], on(active, 2));
    EXPECT_EQ(events[0].substr(events[0].find(' ') + 1), "requester=2");
}

TEST_F(InputRequestTest, ALowerContextPublishesOnTheActiveEventManagerWhenThereIsOne) {
    auto const lower = DefaultTzk::create(WylID(0xFFFFFFFEu), BvnID(1));
    lower->publishTzkInputRequestEvent(IDType(1, 0));  // no active event manager, no prompt
    EXPECT_EQ(Journal::count("cmddistributor requestInput wylid=4294967294 requester=0 id=1:0"),
              1u);
    auto const first = published();
    ASSERT_EQ(first.size(), 1u);

    auto const active = nvutil::eventmgr::createLocalEventMgr();
    tzkhost::testing::setActiveEventMgr(active);
    Journal::clear();
    lower->publishTzkInputRequestEvent(IDType(2, 0));

    EXPECT_EQ(Journal::count("cmddistributor requestInput"), 0u);
    auto const second = published();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], on(active, 0));
    // The process-wide event manager is made once and hears of every request.
    EXPECT_EQ(processEm(second[1]), processEm(first[0]));
    lower->shutdown();
}

TEST_F(InputRequestTest, TheExportedFunctionServesTheCallingContext) {
    // Outside a virtual machine the calling context is the default one.
    try {
        tzk::publishTzkInputRequestEvent();
        FAIL() << "no error";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "cannot find TZK for WylID: 0");
    }
    auto const blessed = DefaultTzk::create(nvutil::contextmgr::BlessedWylID, BvnID(1));
    tzk::publishTzkInputRequestEvent();
    EXPECT_EQ(Journal::count("cmddistributor requestInput wylid=0 requester=0 id=0:0 depth=0"), 1u);
    EXPECT_EQ(published().size(), 1u);
    blessed->shutdown();
}

}  // namespace
}  // namespace enqtest
