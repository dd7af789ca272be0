// A sink management: which sinks it pushes on the host's streams, where their text goes, and
// that it takes exactly its own sinks off again.
#include "packets/IIPSinkManagement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "nvutil/bvn/BFL.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "nvutil/io/StreamOutputEvent.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "packets/TzkSinkProxy.hpp"
#include "services/io/NVStream.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace {

using nvutil::cmddistributor::EvalIIP;
using nvutil::io::StreamOutputEvent;
using services::io::NVSink;
using services::io::NVStream;
using tzk::IDType;
using tzk::IIPSinkManagement;
using tzkhost::testing::Journal;

// An IIP whose requester's error sink cannot be made.
class FailingErrorSinkIIP : public EvalIIP {
  public:
    FailingErrorSinkIIP() : EvalIIP(u"x") {}
    // Only the error sink is overridden, so the output sink is obtained as for a plain EvalIIP and
    // the failure falls between the two pushes.
    boost::shared_ptr<NVSink> getErrorSink() const override {
        throw std::runtime_error("no error sink");
    }
};

// One forwarded text: identifier, stream and text.
struct Forwarded {
    IDType id;
    int stream;
    std::u16string text;
    // Comparing whole vectors of these checks identifier, stream, text and the order of
    // publication in one expectation.
    bool operator==(Forwarded const&) const = default;
};

class SinkManagement : public ::testing::Test {
  protected:
    void SetUp() override {
        // The stack sizes and journal counts below are absolute, so the host state must start over
        // before the context is entered and the event manager is made.
        tzkhost::testing::reset();
        vm_.emplace(tzk::WylID(31), tzk::BvnID(31));
        em_ = nvutil::eventmgr::createLocalEventMgr();
        iip_ = boost::make_shared<EvalIIP const>(u"x");
    }
    // Resetting an empty optional does nothing, so a test may end the context itself before this
    // runs.
    void TearDown() override { vm_.reset(); }

    // Reads back what em_ has published so far, oldest first. Events of other types fail the cast
    // and are skipped.
    std::vector<Forwarded> forwarded() const {
        std::vector<Forwarded> out;
        for (auto const& p : em_->getPublications())
            if (auto const* e = dynamic_cast<StreamOutputEvent const*>(p.event.get()))
                out.push_back({e->getID(), static_cast<int>(e->getStream()), e->getText()});
        return out;
    }
    static void write(NVStream& stream, std::u16string const& text) { stream.write(text); }

    // Optional so that a test can end the context in the middle, while a management still exists.
    std::optional<nvutil::vm::VirtualMachineScope> vm_;
    boost::shared_ptr<tzk::EventMgr> em_;
    boost::shared_ptr<EvalIIP const> iip_;
    IDType const id_{7, 1};
};

TEST_F(SinkManagement, WhatEachKindPushesAndWhereItsTextGoes) {
    struct Case {
        char const* name;
        bool withIIP;
        bool sparingly;
        bool proxyOfPacket;  // the output sink is a TzkSinkProxy
        bool buffered;       // text waits for a flush
        bool toCommandWindow;
    };
    for (Case const c : {Case{"packet", true, false, true, false, false},
                         Case{"packet, sparingly", true, true, false, true, false},
                         Case{"nested", false, false, false, false, true},
                         Case{"nested, sparingly", false, true, false, true, true}}) {
        SCOPED_TRACE(c.name);
        tzkhost::testing::reset();
        em_ = nvutil::eventmgr::createLocalEventMgr();
        {
            auto const management =
                IIPSinkManagement::make(c.withIIP ? iip_ : nullptr, id_, em_, c.sparingly);
            ASSERT_EQ(NVStream::NVOut().getStack().size(), 1u);
            ASSERT_EQ(NVStream::NVErr().getStack().size(), 1u);
            EXPECT_EQ(NVStream::NVOut().getStack().back(),
                      management->sinkOf(nvutil::io::OUTPUT_STREAM));
            EXPECT_EQ(dynamic_cast<tzk::TzkSinkProxy*>(
                          management->sinkOf(nvutil::io::OUTPUT_STREAM).get()) != nullptr,
                      c.proxyOfPacket);
            EXPECT_LT(Journal::find("io pushSink NVOut"), Journal::find("io pushSink NVErr"));

            write(NVStream::NVOut(), u"out");
            write(NVStream::NVErr(), u"err");
            bool const nothingYet = forwarded().empty() && NVStream::NVOut().written().empty();
            EXPECT_EQ(nothingYet, c.buffered);
            // Flushing forwards both streams at once, output first.
            management->flush();
            if (c.toCommandWindow) {
                EXPECT_TRUE(forwarded().empty());
                EXPECT_EQ(NVStream::NVOut().written(), u"out");
                EXPECT_EQ(NVStream::NVErr().written(), u"err");
            } else {
                EXPECT_EQ(forwarded(),
                          (std::vector<Forwarded>{{id_, 0, u"out"}, {id_, 1, u"err"}}));
            }
        }
        EXPECT_TRUE(NVStream::NVOut().getStack().empty());
        EXPECT_TRUE(NVStream::NVErr().getStack().empty());
        EXPECT_LT(Journal::find("io popSink NVOut"), Journal::find("io popSink NVErr"));
    }
}

TEST_F(SinkManagement, TheRequestersOwnSinksArePushedAsTheyAre) {
    auto iip = boost::make_shared<EvalIIP>(u"x");
    auto const out =
        services::io::ActiveCmdWinSinkProxy::getInstance(nvutil::io::OUTPUT_STREAM, {});
    auto const err = services::io::ActiveCmdWinSinkProxy::getInstance(nvutil::io::ERROR_STREAM, {});
    iip->setSinks(out, err);
    auto const management = IIPSinkManagement::make(iip, id_, em_, true);
    EXPECT_EQ(NVStream::NVOut().getStack().back(), out);
    EXPECT_EQ(NVStream::NVErr().getStack().back(), err);
    write(NVStream::NVOut(), u"shown");
    management->flush();
    EXPECT_EQ(NVStream::NVOut().written(), u"shown");
    EXPECT_TRUE(forwarded().empty());
}

TEST_F(SinkManagement, WithoutAContextNothingIsPushed) {
    vm_.reset();
    {
        auto const management = IIPSinkManagement::make(iip_, id_, em_, false);
        EXPECT_FALSE(management->sinkOf(nvutil::io::OUTPUT_STREAM));
        management->flush();
    }
    EXPECT_EQ(Journal::count("io pushSink"), 0u);
    EXPECT_EQ(Journal::count("io popSink"), 0u);
}

TEST_F(SinkManagement, AFailingErrorSinkTakesTheOutputSinkOffAgain) {
    EXPECT_THROW(
        IIPSinkManagement::make(boost::make_shared<FailingErrorSinkIIP const>(), id_, em_, false),
        std::runtime_error);
    EXPECT_EQ(Journal::count("io pushSink NVOut"), 1u);
    EXPECT_EQ(Journal::count("io popSink NVOut"), 1u);
    EXPECT_EQ(Journal::count("io pushSink NVErr"), 0u);
    EXPECT_TRUE(NVStream::NVOut().getStack().empty());
    EXPECT_FALSE(nvutil::bvn::getBFL()->isOwnedByCurrentThread());
}

TEST_F(SinkManagement, EachTakesOffExactlyItsOwnSinksOutOfOrderAndOutsideAContext) {
    auto first = IIPSinkManagement::make(iip_, id_, em_, false);
    auto second = IIPSinkManagement::make(nullptr, id_, em_, false);
    auto const secondOut = second->sinkOf(nvutil::io::OUTPUT_STREAM);
    first.reset();
    ASSERT_EQ(NVStream::NVOut().getStack().size(), 1u);
    EXPECT_EQ(NVStream::NVOut().getStack().back(), secondOut);
    // The context has ended when the second ends: its sinks come off all the same.
    vm_.reset();
    second.reset();
    EXPECT_TRUE(NVStream::NVOut().getStack().empty());
    EXPECT_TRUE(NVStream::NVErr().getStack().empty());
}

// A writer takes the top sink from its stream and writes through it outside the stream's lock:
// a proxy taken before the routing ended still takes the text, and goes to the requester.
TEST_F(SinkManagement, AProxyTakenBeforeTheEndStillForwardsAfterIt) {
    auto management = IIPSinkManagement::make(iip_, id_, em_, false);
    boost::shared_ptr<NVSink> const out = NVStream::NVOut().getStack().back();
    boost::shared_ptr<NVSink> const err = NVStream::NVErr().getStack().back();
    management.reset();
    ASSERT_TRUE(NVStream::NVOut().getStack().empty());
    out->getUnicodeOutStreamBuffer()->sputn(u"late", 4);
    err->getUnicodeOutStreamBuffer()->sputn(u"later", 5);
    EXPECT_EQ(forwarded(), (std::vector<Forwarded>{{id_, 0, u"late"}, {id_, 1, u"later"}}));
}

}  // namespace
