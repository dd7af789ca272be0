#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>

#include "foundation/msg_svc/exchange/Routing.hpp"
#include "nvutil/cmddistributor/Distributor.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/cmddistributor/Requester.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace {

namespace cd = nvutil::cmddistributor;
namespace exchange = foundation::msg_svc::exchange;
using cd::IDType;
using ReplyPtr = boost::shared_ptr<exchange::Reply const>;

// What the queue manager's deliver entry does in these tests; set per test.
std::function<ReplyPtr(exchange::Routing const&, cd::IIPEnqueueMessage&&)>* onDeliver;

ReplyPtr deliver(exchange::Routing const& routing, cd::IIPEnqueueMessage&& message) {
    return (*onDeliver)(routing, std::move(message));
}

ReplyPtr cancelAs(IDType const& id, bool ifRunning) {
    auto const status = id == IDType(1, 1) && ifRunning ? cd::IIPCancelReply::INTERRUPTED
                                                        : cd::IIPCancelReply::NOT_FOUND;
    return exchange::Reply::make<cd::IIPCancelReply>(
        boost::make_shared<cd::IIPCancelReply const>(status));
}

ReplyPtr resultFor(IDType id) {
    return boost::make_shared<cd::IIPReply const>(std::make_unique<cd::IIPResult>(id, 0));
}

cd::IIPEnqueueMessage::Fields packet(IDType id) {
    cd::IIPEnqueueMessage::Fields f;
    f.iip = boost::make_shared<cd::EvalIIP const>(u"x");
    f.id = id;
    return f;
}

// The answers a requester received, by request number.
struct Answers {
    std::mutex mutex;
    std::map<uint64_t, cd::Requester::Answer> byRequest;

    cd::Requester::AnswerHandler handler() {
        return [this](uint64_t request, cd::Requester::Answer const& answer) {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(byRequest.emplace(request, answer).second) << "answered twice";
        };
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return byRequest.size();
    }
};

class Requesters : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        onDeliver = &behaviour;
        cd::setDeliverFuncPtr(&deliver);
        // The queue answers later, through the exchange, like the library.
        behaviour = [this](exchange::Routing const& routing, cd::IIPEnqueueMessage&& message) {
            delivered.push_back({routing, message.getID()});
            return exchange::Reply::deferredReply();
        };
    }
    void TearDown() override {
        cd::setDeliverFuncPtr(nullptr);
        cd::setCancelFuncPtr(nullptr);
    }

    std::function<ReplyPtr(exchange::Routing const&, cd::IIPEnqueueMessage&&)> behaviour;
    std::vector<std::pair<exchange::Routing, IDType>> delivered;
};

TEST_F(Requesters, EachAnswerReachesTheRequesterAtItsAddressWithItsRequestNumber) {
    Answers first, second;
    cd::Requester a("host a", first.handler());
    cd::Requester b("host b", second.handler());
    EXPECT_EQ(a.deliver(packet(IDType(7, 1))), 1u);
    EXPECT_EQ(a.deliver(packet(IDType(7, 2))), 2u);
    EXPECT_EQ(b.deliver(packet(IDType(8, 1))), 1u);
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[1].first.getAddress().getExchangeName(), "host a");
    EXPECT_EQ(delivered[1].second, IDType(7, 2));

    // Answered out of order, from another thread, as the interpreter thread does.
    std::thread([&] {
        exchange::sendReply(delivered[1].first, resultFor(IDType(7, 2)));
        exchange::sendReply(delivered[2].first, resultFor(IDType(8, 1)));
        // Not an answer to a request: no handler sees it.
        exchange::sendReply(
            delivered[0].first,
            exchange::Reply::make<cd::IIPCancelReply>(
                boost::make_shared<cd::IIPCancelReply const>(cd::IIPCancelReply::NOT_FOUND)));
        // No requester at that address.
        exchange::sendReply(exchange::Routing(exchange::Address("nobody"), 1),
                            resultFor(IDType(9, 9)));
    }).join();

    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.byRequest.at(2)->getResult()->getID(), IDType(7, 2));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second.byRequest.at(1)->getResult()->getID(), IDType(8, 1));
}

TEST_F(Requesters, ARefusedDeliveryIsAnsweredBeforeDeliverReturns) {
    behaviour = [](exchange::Routing const&, cd::IIPEnqueueMessage&&) -> ReplyPtr {
        throw std::invalid_argument("cannot find TZK for WylID: 4");
    };
    Answers answers;
    cd::Requester requester("host", answers.handler());
    uint64_t const request = requester.deliver(packet(IDType(7, 1)));
    ASSERT_EQ(answers.size(), 1u);
    auto const result = answers.byRequest.at(request)->getResult();
    ASSERT_TRUE(result && result->getError());
    EXPECT_EQ(result->getStatus(), 2);
    EXPECT_EQ(result->getError()->getMessage(), "cannot find TZK for WylID: 4");

    // An answer that the entry gives at once goes to the handler too.
    behaviour = [](exchange::Routing const&, cd::IIPEnqueueMessage&& m) {
        return ReplyPtr(resultFor(m.getID()));
    };
    uint64_t const second = requester.deliver(packet(IDType(7, 2)));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers.byRequest.at(second)->getResult()->getID(), IDType(7, 2));
}

TEST_F(Requesters, WithoutTheLibraryDeliverAndCancelFailAndDeliverNothing) {
    cd::setDeliverFuncPtr(nullptr);
    Answers answers;
    cd::Requester requester("host", answers.handler());
    EXPECT_THROW(requester.deliver(packet(IDType(7, 1))), std::logic_error);
    EXPECT_THROW(requester.cancel(IDType(7, 1), true), std::logic_error);
    EXPECT_EQ(answers.size(), 0u);

    cd::setCancelFuncPtr(&cancelAs);
    EXPECT_EQ(requester.cancel(IDType(1, 1), true), cd::IIPCancelReply::INTERRUPTED);
    EXPECT_EQ(requester.cancel(IDType(1, 1), false), cd::IIPCancelReply::NOT_FOUND);
}

TEST_F(Requesters, AddressAndHandlerAreChecked) {
    Answers answers;
    cd::Requester const taken("host", answers.handler());
    struct Case {
        std::string address;
        bool withHandler;
    };
    for (Case const& c :
         {Case{"", true}, Case{"cmddistributor", true}, Case{"host", true}, Case{"other", false}}) {
        SCOPED_TRACE(c.address);
        EXPECT_THROW(cd::Requester(c.address, c.withHandler ? answers.handler() : nullptr),
                     std::invalid_argument);
    }
    // A refused requester took nothing: the address serves its owner still, and a free one can
    // be taken again once let go.
    { cd::Requester const again("other", answers.handler()); }
    cd::Requester const other("other", answers.handler());
}

TEST_F(Requesters, DestructionWaitsForARunningAnswerAndDropsLaterOnes) {
    std::latch entered(1), release(1);
    int calls = 0;
    auto requester = std::make_unique<cd::Requester>("host", [&](uint64_t, auto const&) {
        ++calls;
        entered.count_down();
        release.wait();
    });
    requester->deliver(packet(IDType(7, 1)));
    exchange::Routing const routing = delivered.at(0).first;
    std::thread answering([&] { exchange::sendReply(routing, resultFor(IDType(7, 1))); });
    entered.wait();

    std::atomic<bool> destroyed{false};
    std::thread destroying([&] {
        requester.reset();
        destroyed = true;
    });
    // Once the destructor has given the address up (another requester can take it), it still
    // waits for the handler that runs.
    std::optional<cd::Requester> successor;
    while (!successor) {
        try {
            successor.emplace("host", [](uint64_t, auto const&) {});
        } catch (std::invalid_argument const&) {
            std::this_thread::yield();
        }
    }
    EXPECT_FALSE(destroyed.load());
    release.count_down();
    destroying.join();
    answering.join();
    EXPECT_TRUE(destroyed.load());
    successor.reset();
    exchange::sendReply(routing, resultFor(IDType(7, 1)));
    EXPECT_EQ(calls, 1);
}

TEST_F(Requesters, AHandlerMayDestroyItsOwnRequester) {
    std::optional<cd::Requester> requester;
    int calls = 0;
    requester.emplace("host", [&](uint64_t, auto const&) {
        ++calls;
        requester.reset();
    });
    requester->deliver(packet(IDType(7, 1)));
    exchange::Routing const routing = delivered.at(0).first;
    exchange::sendReply(routing, resultFor(IDType(7, 1)));
    EXPECT_FALSE(requester.has_value());
    exchange::sendReply(routing, resultFor(IDType(7, 1)));
    EXPECT_EQ(calls, 1);
}

}  // namespace
