/*
 * Supplies a packet whose answers are fixed when it is built: the queries read the Options moved
 * into it, while the notifications go to record. What changes afterwards is two flags, which stay
 * set once interrupt or discard has run, and the nested pointer, which the nesting calls replace
 * or clear. Tests steer the queue through the options and the execute action, then check the
 * journal and the accessors.
 */
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <boost/make_shared.hpp>

#include "tzk/PacketInfo.hpp"

namespace tzktest {

// A packet double for queue-side tests: every call the queue makes is appended to the host's
// journal as "packet <label> <operation>[ <detail>]", and execute runs an optional action.
class FakePacket : public tzk::IntermediatePacketInfo {
  public:
    struct Options {
        std::string label = "p";
        tzk::IDType id{0, 0};
        // Empty unless set, and getIIP then returns a reference to an empty pointer, so a test
        // whose code under test dereferences the packet has to fill this in.
        boost::shared_ptr<nvutil::cmddistributor::IIP const> iip;
        bool userEval = false;
        bool followUp = false;
        bool marker = false;
        std::string pluginType;
        tzk::WylID wylid{0xFFFFFFFFu};
        // Thrown by reportResult after recording it, when set.
        std::string reportResultThrows;
        // Runs inside execute; the default does nothing.
        std::function<void(FakePacket&, inWorkSpace_tag*, tzk::WhenToDequeue)> onExecute;
    };

    explicit FakePacket(Options options);
    static boost::shared_ptr<FakePacket> make(Options options) {
        return boost::make_shared<FakePacket>(std::move(options));
    }
    // The other options keep their defaults: no iip, no plugin type, no action and all three flags
    // false.
    static boost::shared_ptr<FakePacket> make(std::string label, tzk::IDType id) {
        Options o;
        o.label = std::move(label);
        o.id = id;
        return make(std::move(o));
    }

    bool hasNextPacket() const override { return false; }
    bool isUserEval() const override { return o_.userEval; }
    // The reference points into this packet's options and is valid only while the packet lives.
    boost::shared_ptr<nvutil::cmddistributor::IIP const> const& getIIP() const override {
        return o_.iip;
    }
    tzk::IDType getID() const override { return o_.id; }
    void execute(inWorkSpace_tag* const ws,
                 boost::shared_ptr<tzk::IntermediatePacketInfo> const& previous,
                 tzk::WhenToDequeue mode) override;
    bool isPluginInstanceOf(std::string const& pluginType) const override {
        // A packet without a plugin type matches nothing. Without the emptiness check, asking for
        // "" would match it, since two empty strings compare equal.
        return !o_.pluginType.empty() && pluginType == o_.pluginType;
    }
    void discard() override;
    bool isInterrupted() const override { return interrupted_; }
    bool isFollowUp() const override { return o_.followUp; }
    void reportResult(boost::optional<nvutil::cmddistributor::RuntimeException> const& error,
                      tzk::WhenToDequeue mode) override;
    // Empty for every FakePacket, so code that publishes through a packet's event manager needs
    // another kind of packet.
    boost::shared_ptr<tzk::EventMgr> getEventMgr() const override { return {}; }
    bool isMarker() const override { return o_.marker; }
    tzk::WylID getWylID() const override { return o_.wylid; }
    void interrupt() override;
    // These notifications leave only their journal entry and change no state, so their order can
    // be checked there but not through an accessor.
    void sendStarted() override { record("sendStarted"); }
    void sendSuspended() override { record("sendSuspended"); }
    void sendResumed() override { record("sendResumed"); }
    void sendDiscarded() override { record("sendDiscarded"); }
    void sendRequeued() override { record("sendRequeued"); }
    void sendReactivated() override { record("sendReactivated"); }
    void enterNestedEvaluation() override { record("enterNestedEvaluation"); }
    void exitNestedEvaluation() override { record("exitNestedEvaluation"); }
    void setNestedPacket(boost::shared_ptr<tzk::IntermediatePacketInfo> nested) override;
    void unsetNestedPacket() override;

    std::string const& label() const { return o_.label; }
    bool discarded() const { return discarded_; }
    boost::shared_ptr<tzk::IntermediatePacketInfo> nested() const { return nested_; }
    // Public, so that an execute action can add entries under the packet's label. With an empty
    // detail the entry ends at the operation, without a trailing space.
    void record(std::string const& operation, std::string const& detail = {}) const;

  private:
    Options o_;
    // Atomic flags can be set on one thread and polled on another. The nested pointer has no such
    // protection, so setting and reading it must not overlap across threads.
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> discarded_{false};
    boost::shared_ptr<tzk::IntermediatePacketInfo> nested_;
};

}  // namespace tzktest
