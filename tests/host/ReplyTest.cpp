// Replies of the message exchange: what an answer holds and how long, and what the test controls
// see of the replies sent.
#include <gtest/gtest.h>

#include <memory>

#include <boost/make_shared.hpp>

#include "foundation/msg_svc/exchange/Routing.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "nvutil/cmddistributor/IIPStateEvent.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Replies.hpp"

namespace {

namespace cd = nvutil::cmddistributor;
namespace exchange = foundation::msg_svc::exchange;
using cd::IDType;

TEST(Replies, AResultIsThePayloadAndLivesAsLongAsAPointerToIt) {
    auto reply =
        boost::make_shared<cd::IIPReply const>(std::make_unique<cd::IIPResult>(IDType(4, 2), 0));
    boost::shared_ptr<cd::IIPResult const> const result = reply->getResult();
    boost::shared_ptr<void const> const payload = reply->payload();
    ASSERT_TRUE(result);
    EXPECT_EQ(payload.get(), result.get());
    EXPECT_FALSE(reply->getEvent());
    reply.reset();
    EXPECT_EQ(result->getID(), IDType(4, 2));

    boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const> const event =
        boost::make_shared<cd::IIPDiscardedEvent const>(IDType(5, 1));
    auto const discarded = boost::make_shared<cd::IIPReply const>(event);
    EXPECT_FALSE(discarded->getResult());
    EXPECT_EQ(discarded->getEvent(), event);
    EXPECT_EQ(discarded->payload().get(), static_cast<void const*>(event.get()));
}

TEST(Replies, TheObserverSeesEveryReplyAndOnlyThoseSentWhileRecordingAreKept) {
    tzkhost::testing::reset();
    int observed = 0;
    tzkhost::testing::setReplyObserver([&](exchange::Routing const& routing, auto const&) {
        EXPECT_EQ(routing.getAddress().getExchangeName(), "observed");
        ++observed;
    });
    auto const send = [](uint64_t request) {
        exchange::sendReply(exchange::Routing(exchange::Address("observed"), request),
                            boost::make_shared<cd::IIPReply const>(
                                std::make_unique<cd::IIPResult>(IDType(request, 0), 0)));
    };
    tzkhost::testing::setReplyRecording(false);
    send(1);
    tzkhost::testing::setReplyRecording(true);
    send(2);
    tzkhost::testing::setReplyObserver({});
    send(3);
    EXPECT_EQ(observed, 2);
    auto const kept = tzkhost::testing::sentReplies();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].routing.getRequestNumber(), 2u);
    EXPECT_EQ(kept[1].routing.getRequestNumber(), 3u);
}

}  // namespace
