/*
 * Follows a task from its submission to the future that reports its outcome, with the queue
 * manager replaced by a per-test function. A submit builds a packet, which reaches deliver()
 * through a registered function pointer; the test's behaviour then answers through the routing it
 * was given, at once or later, and that answer settles the future. The fixture registers the
 * pointer before each test and clears it afterwards. The remaining tests skip the delivery and
 * check refused input, a missing result and the packet body itself.
 */
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/any.hpp>
#include <boost/make_shared.hpp>

#include "foundation/msg_svc/exchange/Routing.hpp"
#include "nvutil/bvn/Future.hpp"
#include "nvutil/cmddistributor/Distributor.hpp"
#include "nvutil/cmddistributor/IIPEnqueueMessage.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "tzkhost/testing/HostKnobs.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace {

namespace cd = nvutil::cmddistributor;
namespace exchange = foundation::msg_svc::exchange;
using cd::IDType;
using cd::RuntimeException;
using nvutil::contextmgr::WylID;
using ReplyPtr = boost::shared_ptr<exchange::Reply const>;

// What the queue manager's deliver entry does in these tests; set per test.
std::function<ReplyPtr(exchange::Routing const&, cd::IIPEnqueueMessage&&)>* onDeliver;

// A plain function pointer cannot carry the fixture, so the call goes through onDeliver. A test
// must set behaviour before it submits with a valid target, because calling an empty std::function
// throws.
boost::shared_ptr<exchange::Reply const> deliver(exchange::Routing const& routing,
                                                 cd::IIPEnqueueMessage&& message) {
    return (*onDeliver)(routing, std::move(message));
}

// The failed form carries status 2 and "task failed", which failureOf() turns into "2 task
// failed"; the other form carries no exception and ends as "none".
boost::shared_ptr<exchange::Reply const> resultReply(IDType id, bool failed) {
    auto result = failed ? std::make_unique<cd::IIPResult>(
                               id, RuntimeException(inExecutionStatus{2}, "task failed", "", "", {},
                                                    {}, false, {}))
                         : std::make_unique<cd::IIPResult>(id, 0);
    return boost::make_shared<cd::IIPReply const>(std::move(result));
}

class CmdRequests : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        // Points into the fixture object, so it is good only while this test runs; TearDown
        // unregisters deliver() before the object goes away.
        onDeliver = &behaviour;
        cd::setDeliverFuncPtr(&deliver);
    }
    void TearDown() override { cd::setDeliverFuncPtr(nullptr); }

    // The target 3, the mode, the name "flush", the ID (5, 6) and the source label are the values
    // that the delivery test expects to find again in the message.
    bvn::Future<void> submit(WylID target = WylID(3)) {
        return cd::submitAsyncTask(
            target, [] {},
            cd::RunOptions(cd::WhenToDequeue::DEQUEUE_AT_PPE, std::u16string(u"flush")),
            IDType(5, 6), "CmdRequestTest");
    }

    std::function<ReplyPtr(exchange::Routing const&, cd::IIPEnqueueMessage&&)> behaviour;
};

// Turns the outcome into one comparable string. A RuntimeException gives its status and message,
// as in "2 task failed"; another standard exception gives its text alone, so the missing number
// shows which kind arrived. get() blocks until the future is settled, so an answer must have been
// sent or be on its way.
std::string failureOf(bvn::Future<void> const& f) {
    try {
        f.get();
    } catch (RuntimeException const& e) {
        return std::to_string(e.getExecutionStatus()) + " " + e.getMessage();
    } catch (std::exception const& e) {
        return e.what();
    }
    return "none";
}

TEST_F(CmdRequests, WithoutADistributorTheFutureHasFailedAlready) {
    behaviour = [](auto const&, auto&&) -> ReplyPtr {
        ADD_FAILURE() << "nothing may be delivered";
        return exchange::Reply::deferredReply();
    };
    // Two ways to have no distributor: an undefined ID and a null BVN pointer. Both must give a
    // future that is ready on return, without reaching deliver().
    for (bvn::detail::Target const& target :
         {bvn::detail::Target(nvutil::contextmgr::UndefinedWylID),
          bvn::detail::Target(std::shared_ptr<bvn::BVN>())}) {
        auto f = cd::submitAsyncTask(
            target, [] {}, cd::RunOptions(), IDType(1, 1), "t");
        ASSERT_TRUE(f.is_ready());
        EXPECT_EQ(failureOf(f), "2 No CmdDistributor available");
        EXPECT_NE(dynamic_cast<bvn::detail::NullCmdDistributorTaskReference const*>(
                      &f.getTaskReference()),
                  nullptr);
    }
}

// The packet reaches the deliver entry with the options, as a "packaged_task" packet without a
// client stream; its answer, early (while it is still being sent) or late, reaches the future.
TEST_F(CmdRequests, TheAnswerReachesTheFutureWhenEverItArrives) {
    for (bool const early : {true, false}) {
        for (bool const failed : {false, true}) {
            SCOPED_TRACE(std::string(early ? "early" : "late") + (failed ? " error" : " ok"));
            exchange::Routing routing;
            behaviour = [&](exchange::Routing const& r, cd::IIPEnqueueMessage&& m) {
                EXPECT_EQ(m.getIIP()->getPluginType(), "packaged_task");
                EXPECT_EQ(m.getIIP()->getStreamID(), cd::TZK_STREAM_NONE);
                EXPECT_EQ(m.getIIP()->getIIPSource(), u"CmdRequestTest");
                EXPECT_EQ(m.getWylID(), WylID(3));
                EXPECT_EQ(m.getDequeueMode(), cd::WhenToDequeue::DEQUEUE_AT_PPE);
                EXPECT_EQ(m.getDynamicName(), u"flush");
                EXPECT_EQ(m.getID(), IDType(5, 6));
                // The routing is copied out because the late case answers after this function has
                // returned, when only the copy is left to address the request.
                routing = r;
                // Here the answer is sent before submit() has returned the future, so the result
                // must be kept for a future the caller does not hold yet.
                if (early) exchange::sendReply(r, resultReply(m.getID(), failed));
                return exchange::Reply::deferredReply();
            };
            auto f = submit();
            EXPECT_EQ(f.is_ready(), early);
            if (!early) {
                // The late answer comes from a thread other than the submitting one, and the join
                // makes sure it was sent before the future is read.
                std::thread([&] {
                    exchange::sendReply(routing, resultReply(IDType(5, 6), failed));
                }).join();
            }
            EXPECT_EQ(failureOf(f), failed ? "2 task failed" : "none");
            auto const* ref = dynamic_cast<bvn::detail::CmdDistributorTaskReference const*>(
                &f.getTaskReference());
            ASSERT_NE(ref, nullptr);
            EXPECT_EQ(ref->getID(), IDType(5, 6));
        }
    }
}

// A delivery that fails, or a packet that is discarded, fails the future; a second answer to
// the same request changes nothing.
TEST_F(CmdRequests, AFailedDeliveryOrADiscardFailsTheFuture) {
    behaviour = [](auto const&, auto&&) -> ReplyPtr {
        throw std::invalid_argument("cannot find TZK for WylID: 3");
    };
    // The exception thrown inside the delivery does not leave submit(); it comes back through the
    // future as a RuntimeException with status 2.
    EXPECT_EQ(failureOf(submit()), "2 cannot find TZK for WylID: 3");
    cd::setDeliverFuncPtr(nullptr);
    // No status in front of this text: with no function registered, the failure is not a
    // RuntimeException.
    EXPECT_EQ(failureOf(submit()), "no deliver function is registered");
    cd::setDeliverFuncPtr(&deliver);

    behaviour = [](exchange::Routing const& r, cd::IIPEnqueueMessage&&) {
        // A reply built from a null event, instead of a result, is what a discard looks like to
        // the requester.
        exchange::sendReply(
            r, boost::make_shared<cd::IIPReply const>(
                   boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const>()));
        // This second answer reports success. If it replaced the first one, failureOf() would
        // return "none" instead of the discard message.
        exchange::sendReply(r, resultReply(IDType(5, 6), false));
        return exchange::Reply::deferredReply();
    };
    EXPECT_EQ(failureOf(submit()), "2 The request was discarded before it ran.");
}

TEST_F(CmdRequests, MalformedRequestsAreRefused) {
    // A request that is not null itself but yields a null IIP, so it gets past the first check and
    // reaches the second.
    struct Empty : cd::CmdRequest {
        Empty() : CmdRequest(cd::TZK_STREAM_NONE, {}, {}) {}
        boost::shared_ptr<cd::IIP const> getIIP() const override { return {}; }
    };
    auto distributor = cd::CmdDistributor::instance(WylID(3));
    struct Case {
        boost::shared_ptr<cd::CmdRequest> request;
        char const* message;
    };
    for (Case const& c : {Case{{}, "request cannot be null."},
                          Case{boost::make_shared<Empty>(), "request must contain an IIP."}}) {
        try {
            cd::submitCmdRequest(*distributor, c.request, cd::RunOptions(), IDType(1, 2));
            ADD_FAILURE() << c.message;
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    try {
        // The constructor itself refuses the empty function, so the unnamed object is never
        // completed and the next line runs only if the check is gone.
        cd::PackagedTaskIIP(boost::function<void()>(), {}, {}, "packaged_task", "label");
        ADD_FAILURE() << "empty work was accepted";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "func cannot be empty.");
    }
}

// With the fatal switch off, a missing result leaves an error in the promise, not a crash.
TEST_F(CmdRequests, AMissingResultFailsThePromise) {
    tzkhost::testing::setDiagTerminate(false);
    boost::promise<void> promise;
    auto f = promise.get_future();
    // The null last argument is the missing result. The call returns normally, and the error
    // surfaces as a logic_error from get().
    cd::PromiseDelegateT<void>::setPromiseValue(
        promise, &cd::CmdRequestTraits<cd::CmdRequest>::extractResult, nullptr);
    EXPECT_THROW(f.get(), std::logic_error);
}

// The body of a packet runs the work and returns a ready future; the work's exception leaves.
TEST_F(CmdRequests, ThePacketBodyRunsTheWork) {
    int runs = 0;
    auto body = cd::PackagedTaskIIP::createFunc([&runs] { ++runs; });
    boost::any const value = body();
    EXPECT_EQ(runs, 1);
    // The pointer form of any_cast returns null on a type mismatch instead of throwing, so the
    // check below pins the exact type that the body returns: a shared pointer to a future, not the
    // future itself.
    auto const* done = boost::any_cast<boost::shared_ptr<boost::future<void>>>(&value);
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE((*done)->is_ready());

    auto failing = cd::PackagedTaskIIP::createFunc([] { throw std::runtime_error("work failed"); });
    // The exception comes out of the call to the body, not out of a returned future.
    EXPECT_THROW(failing(), std::runtime_error);

    // Empty work in a function request runs as nothing.
    cd::FcnCmdRequest<void> request({}, {}, {}, "label");
    auto const* iip = dynamic_cast<cd::PackagedTaskIIP const*>(request.getIIP().get());
    ASSERT_NE(iip, nullptr);
    // Unlike the PackagedTaskIIP constructor, which refuses an empty function, the request must
    // hold something callable here. The second pair of parentheses runs it.
    EXPECT_NO_THROW(iip->getFunction()());
}

}  // namespace
