#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "capabilities/CapabilityList.hpp"
#include "foundation/HostExport.hpp"
#include "nvutil/cmddistributor/EnqueueSettings.hpp"
#include "nvutil/cmddistributor/Types.hpp"

namespace foundation::msg_svc::eventmgr {
class EventMgr;
}  // namespace foundation::msg_svc::eventmgr

namespace nvutil::cmddistributor {

class IIP;

// The command distributor's message that carries one packet to the queue. Accessors marked
// "moved" hand over their content and leave the message's copy empty.
class TZKHOST_API IIPEnqueueMessage {
  public:
    // A sender sets the members it needs and leaves the others at their defaults, for example
    // dequeuing at the prompt, no automatic cancel and no window size.
    struct Fields {
        boost::shared_ptr<IIP const> iip;
        IDType id;
        WylID wylid;
        boost::optional<BvnID> bvn;
        WhenToDequeue::WhenToDequeue mode = WhenToDequeue::DEQUEUE_AT_PROMPT;
        std::u16string dynamicName;
        capabilities::CapabilityList capabilities;
        boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> eventMgr;
        std::shared_ptr<Impersonable> impersonator;
        bool okToFlushSparingly = false;
        std::u16string coalescerName;
        std::shared_ptr<CoalesceableData> coalesceableData;
        bool suppressDebugControlOutput = false;
        boost::optional<size_t> commandWindowRowSize;
        boost::optional<size_t> commandWindowColSize;
        bool allowAutoCancel = false;
        std::vector<std::string> groupNames;
        std::unordered_map<std::u16string, IDType> structuredOutputEventTags;
        // The longest the packet may run before it is cancelled; negative: no limit.
        std::chrono::milliseconds maxRunTime{-1};
    };

    // Takes the fields over: the message is made with one move of them.
    explicit IIPEnqueueMessage(Fields&& fields) : f_(std::move(fields)) {}
    // A message with default fields, for a requester that fills them in place (fields()).
    IIPEnqueueMessage() = default;

    Fields& fields() { return f_; }

    boost::shared_ptr<IIP const> getIIP() const { return f_.iip; }
    IDType getID() const { return f_.id; }
    WylID getWylID() const { return f_.wylid; }
    boost::optional<BvnID> getBvnID() const { return f_.bvn; }
    WhenToDequeue::WhenToDequeue getDequeueMode() const { return f_.mode; }
    std::u16string getDynamicName() const { return f_.dynamicName; }
    capabilities::CapabilityList getCapabilities() const { return f_.capabilities; }
    boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> getEventMgr() const {
        return f_.eventMgr;
    }
    // Not const because it empties the field: a second call returns a null pointer.
    std::shared_ptr<Impersonable> getImpersonator() { return std::move(f_.impersonator); }
    bool getOkToFlushSparingly() const { return f_.okToFlushSparingly; }
    std::u16string getCoalescerName() { return std::move(f_.coalescerName); }
    std::shared_ptr<CoalesceableData> getCoalesceableData() {
        return std::move(f_.coalesceableData);
    }
    bool getSuppressDebugControlOutput() const { return f_.suppressDebugControlOutput; }
    // A moved-from boost::optional stays engaged, so a plain move would leave the size behind;
    // exchange resets the field to none. With 24 rows set, the first call returns 24 and the next
    // one none.
    boost::optional<size_t> getCommandWindowRowSize() {
        return std::exchange(f_.commandWindowRowSize, boost::none);
    }
    boost::optional<size_t> getCommandWindowColSize() {
        return std::exchange(f_.commandWindowColSize, boost::none);
    }
    bool getAllowAutoCancel() const { return f_.allowAutoCancel; }
    std::vector<std::string> getGroupNames() { return std::move(f_.groupNames); }
    std::unordered_map<std::u16string, IDType> getStructuredOutputEventTags() {
        return std::move(f_.structuredOutputEventTags);
    }
    // Test the sign before using this as a limit: the default of -1 ms would otherwise read as a
    // time that has already run out.
    std::chrono::milliseconds getMaxRunTime() const { return f_.maxRunTime; }

  private:
    Fields f_;
};

}  // namespace nvutil::cmddistributor
