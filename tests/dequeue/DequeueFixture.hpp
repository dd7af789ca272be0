#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "FakePacket.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace dequeuetest {

using tzk::WhenToDequeue;
using tzktest::FakePacket;

// How a test packet looks to the queue and what its run does.
struct PacketShape {
    tzk::TzkStreamID stream = tzk::TzkStreamID{0};
    bool userEval = false;
    bool withIIP = true;
    std::u16string name;
    tzk::IDType id;  // the null identifier unless given
    std::function<void(FakePacket&)> run;

    PacketShape& from(uint32_t s) {
        stream = tzk::TzkStreamID{s};
        return *this;
    }
    PacketShape& line() {
        userEval = true;
        return *this;
    }
    PacketShape& noIIP() {
        withIIP = false;
        return *this;
    }
    PacketShape& named(std::u16string n) {
        name = std::move(n);
        return *this;
    }
    PacketShape& identified(tzk::IDType i) {
        id = i;
        return *this;
    }
    PacketShape& onRun(std::function<void(FakePacket&)> f) {
        run = std::move(f);
        return *this;
    }
};

// A fresh queue manager per test, and packets that leave its execution stack at the end of their
// run the way a packet does when it reports its result (also when the run throws).
class QueueFixture : public ::testing::Test {
  public:
    void SetUp() override {
        tzkhost::testing::reset();
        tzk = tzk::DefaultTzk::create(tzk::WylID(21), tzk::BvnID(1));
    }
    // A manager that was never shut down leaves its packets alive on purpose when the registry
    // lets it go at exit; shutting it down keeps the leak checker's view clean.
    void TearDown() override {
        if (tzk) tzk->shutdown();
    }

    boost::shared_ptr<FakePacket> makePacket(std::string label, PacketShape shape = {}) {
        FakePacket::Options o;
        o.label = std::move(label);
        o.userEval = shape.userEval;
        o.id = shape.id;
        if (shape.withIIP) {
            o.iip = boost::make_shared<nvutil::cmddistributor::EvalIIP const>(u"cmd", shape.stream);
        }
        std::weak_ptr<tzk::DefaultTzk> owner = tzk;
        o.onExecute = [owner, run = shape.run](FakePacket& p, inWorkSpace_tag*, WhenToDequeue) {
            struct Pop {
                std::weak_ptr<tzk::DefaultTzk> owner;
                ~Pop() {
                    if (auto t = owner.lock()) t->flushActive();
                }
            } const pop{owner};
            if (run) run(p);
        };
        return FakePacket::make(std::move(o));
    }

    boost::shared_ptr<FakePacket> queue(WhenToDequeue mode, std::string label,
                                        PacketShape shape = {}) {
        std::u16string name = shape.name;
        auto p = makePacket(std::move(label), std::move(shape));
        tzk->enqueueEntry(mode, boost::shared_ptr<tzk::IntermediatePacketInfo>(p), std::move(name),
                          {}, {}, {});
        return p;
    }

    // The runs of test packets, in order: "<label> mode=<m> previous=<label|none>".
    static std::vector<std::string> runs() {
        std::vector<std::string> out;
        for (auto const& e : tzkhost::testing::Journal::entries()) {
            auto const at = e.find(" execute ");
            if (e.rfind("packet ", 0) == 0 && at != std::string::npos) {
                out.push_back(e.substr(7, at - 7) + e.substr(at + 8));
            }
        }
        return out;
    }

    uint64_t count(uint32_t mode) const { return tzk->getPacketTypeCount(WhenToDequeue(mode)); }

    std::shared_ptr<tzk::DefaultTzk> tzk;
};

}  // namespace dequeuetest
