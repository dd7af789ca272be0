// The command distributor's input requests and the active event manager of the stand-in host.
#include <gtest/gtest.h>

#include "nvutil/cmddistributor/CmdDistributor.hpp"
#include "nvutil/eventmgr/ActiveEventMgr.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "tzkhost/testing/ActiveEventMgr.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace {

using nvutil::cmddistributor::CmdDistributor;
using nvutil::contextmgr::WylID;

TEST(CmdDistributor, OneDistributorPerContextRecordsItsInputRequests) {
    tzkhost::testing::reset();
    // Distributors are looked up by context: asking twice for context 1 gives the same object, and
    // context 2 has another.
    auto const a = CmdDistributor::instance(WylID(1));
    EXPECT_EQ(CmdDistributor::instance(WylID(1)), a);
    EXPECT_NE(CmdDistributor::instance(WylID(2)), a);
    EXPECT_EQ(a->getWylID(), WylID(1));

    EXPECT_TRUE(a->requestInput(WylID(1), nvutil::prompt::InputRequester{3},
                                nvutil::cmddistributor::IDType(4, 5), 2));
    EXPECT_EQ(
        tzkhost::testing::Journal::entries(),
        std::vector<std::string>{"cmddistributor requestInput wylid=1 requester=3 id=4:5 depth=2"});

    // Reset forgets the distributors along with the journal, so context 1 gets a new one and the
    // pointer held in a is no longer the current one.
    tzkhost::testing::reset();
    EXPECT_NE(CmdDistributor::instance(WylID(1)), a);
}

TEST(ActiveEventMgr, NoneUntilSetAndNoneAgainAfterReset) {
    tzkhost::testing::reset();
    EXPECT_FALSE(nvutil::eventmgr::getActiveEventMgr());
    auto const em = nvutil::eventmgr::createLocalEventMgr();
    tzkhost::testing::setActiveEventMgr(em);
    auto const active = nvutil::eventmgr::getActiveEventMgr();
    ASSERT_TRUE(active);
    // The getter returns a wrapper that is empty when no manager is active, hence the assertion
    // before it is dereferenced.
    EXPECT_EQ(*active, em);
    // Setting null means that there is no active manager: the result is empty, not a wrapper
    // around a null pointer.
    tzkhost::testing::setActiveEventMgr(nullptr);
    EXPECT_FALSE(nvutil::eventmgr::getActiveEventMgr());
    // A manager is set again so that the reset has something to clear.
    tzkhost::testing::setActiveEventMgr(em);
    tzkhost::testing::reset();
    EXPECT_FALSE(nvutil::eventmgr::getActiveEventMgr());
}

}  // namespace
