#pragma once

// Shared by the tests of delivery, enqueue, cancellation, evaluation scopes and permissions: a
// packet factory registered for the plugin type "fake" that makes a FakePacket per packet, a
// queue manager, message building and a look at the manager's private state.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "DefaultTzkTestAccess.hpp"
#include "FakePacket.hpp"
#include "foundation/msg_svc/eventmgr/EventMgr.hpp"
#include "foundation/msg_svc/threadutil/ConcurrentTBBHashMap.hpp"
#include "nvutil/cmddistributor/IIPEnqueueMessage.hpp"
#include "nvutil/cmddistributor/IIPStateEvent.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "queue/DefaultTzk.hpp"
#include "queue/QueueEntry.hpp"
#include "tzk/PluginRegistry.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Replies.hpp"

namespace enqtest {

using namespace tzk;
using foundation::msg_svc::eventmgr::EventMgr;
using nvutil::cmddistributor::IIPEnqueueMessage;
using nvutil::cmddistributor::IIPStateEventTypes;
using tzktest::FakePacket;
namespace WTD = nvutil::cmddistributor::WhenToDequeue;

inline constexpr char fakeType[] = "fake";

// Makes a FakePacket labelled "p<first half of the id>" for each packet of its type. What it
// was handed and what it made are kept for the tests.
class FakePacketFactory : public PacketInfoFactory {
  public:
    struct Made {
        boost::shared_ptr<FakePacket> packet;
        boost::shared_ptr<EventMgr> eventMgr;
        std::shared_ptr<DefaultTzk> owner;
        WhenToDequeue mode;
        std::u16string name;
    };

    boost::shared_ptr<IntermediatePacketInfo> createPacketInfo(
        PluginOptions options, WylID const& wylId, std::shared_ptr<DefaultTzk> owner,
        boost::shared_ptr<EventMgr> eventMgr, foundation::msg_svc::exchange::Routing,
        capabilities::CapabilityList, std::shared_ptr<cmddistributor::Impersonable>, bool, bool,
        boost::optional<uint64_t>, boost::optional<uint64_t>, bool, std::chrono::milliseconds,
        std::vector<std::string>, std::unordered_map<std::u16string, IDType>) const override {
        std::lock_guard lock(mutex_);
        if (throws_) throw std::runtime_error("the plugin creator failed");
        FakePacket::Options o;
        o.label = "p" + std::to_string(options.getID().first);
        o.id = options.getID();
        o.iip = options.getIIP();
        o.wylid = wylId;
        o.pluginType = options.getIIP()->getPluginType();
        o.userEval = userEval_;
        o.followUp = followUp_;
        auto packet = FakePacket::make(o);
        made_.push_back({packet, eventMgr, owner, options.getDequeueMode(), options.getName()});
        return packet;
    }
    std::unique_ptr<BaseTzkPlugin> createPlugin(PluginOptions, WylID const&) const override {
        return {};
    }

    void setThrows(bool on) {
        std::lock_guard lock(mutex_);
        throws_ = on;
    }
    // The flags of the packets made from now on.
    void setUserEvalFollowUp(bool userEval, bool followUp) {
        std::lock_guard lock(mutex_);
        userEval_ = userEval;
        followUp_ = followUp;
    }
    std::vector<Made> made() const {
        std::lock_guard lock(mutex_);
        return made_;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::vector<Made> made_;
    bool throws_ = false;
    bool userEval_ = false;
    bool followUp_ = false;
};

// A message of one packet; the fields that tests vary are set after.
inline IIPEnqueueMessage::Fields packetFields(uint64_t id, WhenToDequeue mode, WylID wylid,
                                              std::string pluginType = fakeType,
                                              TzkStreamID stream = TzkStreamID{0}) {
    IIPEnqueueMessage::Fields f;
    f.iip = boost::make_shared<nvutil::cmddistributor::EvalIIP const>(u"x", stream,
                                                                      std::move(pluginType));
    f.id = IDType(id, 0);
    f.wylid = wylid;
    f.mode = mode;
    return f;
}

inline foundation::msg_svc::exchange::Routing routingFor(uint64_t requestNumber) {
    return foundation::msg_svc::exchange::Routing(foundation::msg_svc::exchange::Address("client"),
                                                  requestNumber);
}

// A manager of its own and the "fake" plugin type. Managers stay registered for the whole
// process, so each fixture takes a context that no earlier one in the process used.
class QueueFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        factory_ = boost::make_shared<FakePacketFactory>();
        registration_ = registerPacketInfoFactory(fakeType, factory_);
        tzk_ = DefaultTzk::create(wylid_, BvnID(1));
    }
    void TearDown() override {
        if (tzk_) tzk_->shutdown();
    }

    // Delivers a message as the command distributor does, as request number 'id'.
    boost::shared_ptr<foundation::msg_svc::exchange::Reply const> deliver(
        IIPEnqueueMessage::Fields fields) {
        uint64_t const request = fields.id.first;
        return DefaultTzk::deliver(routingFor(request), IIPEnqueueMessage(std::move(fields)));
    }
    void deliverPacket(uint64_t id, WhenToDequeue mode, std::u16string name = {}) {
        auto f = packetFields(id, mode, wylid_);
        f.dynamicName = std::move(name);
        deliver(std::move(f));
    }
    std::vector<std::string> queue() { return DefaultTzkTestAccess::queueLabels(*tzk_); }
    size_t named(std::u16string const& name) {
        return DefaultTzkTestAccess::namedCount(*tzk_, name);
    }
    size_t count(WhenToDequeue mode) { return tzk_->getPacketTypeCount(mode); }
    static size_t journalCount(std::string const& prefix) {
        return tzkhost::testing::Journal::count(prefix);
    }

    static WylID nextContext() {
        static uint32_t next = 3;
        return WylID(next++);
    }

    WylID const wylid_ = nextContext();
    boost::shared_ptr<FakePacketFactory> factory_;
    nvutil::ScopedFactoryRegistration registration_;
    std::shared_ptr<DefaultTzk> tzk_;
};

}  // namespace enqtest
