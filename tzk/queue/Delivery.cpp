// The entry through which the command distributor delivers every packet.
#include "nvutil/cmddistributor/IIPEnqueueMessage.hpp"
#include "queue/DefaultTzk.hpp"

namespace tzk {

boost::shared_ptr<foundation::msg_svc::exchange::Reply const> DefaultTzk::deliver(
    foundation::msg_svc::exchange::Routing const& routing,
    cmddistributor::IIPEnqueueMessage&& message) {
    // The message's fields are read in this order; some accessors hand their content over.
    auto iip = message.getIIP();
    auto id = message.getID();
    auto wylid = message.getWylID();
    auto mode = message.getDequeueMode();
    auto name = message.getDynamicName();
    auto capabilities = message.getCapabilities();
    // Null for a requester without an event manager of its own: a remote one stands for it,
    // made only where it is published to (detail::answerDiscarded).
    auto em = message.getEventMgr();
    auto impersonator = message.getImpersonator();
    bool const okToFlushSparingly = message.getOkToFlushSparingly();
    auto coalescerName = message.getCoalescerName();
    auto coalesceableData = message.getCoalesceableData();
    bool const suppressDebugControlOutput = message.getSuppressDebugControlOutput();
    auto const rowSize = message.getCommandWindowRowSize();
    auto const colSize = message.getCommandWindowColSize();
    bool const allowAutoCancel = message.getAllowAutoCancel();
    auto const maxRunTime = message.getMaxRunTime();

    std::shared_ptr<DefaultTzk> const tzk = getDefaultTzk(wylid);
    // The group names and the tags are handed over straight into enqueue's arguments, without a
    // copy of their own here: a manager not found leaves them in the message, which ends
    // unread with the delivery.
    tzk->enqueue(std::move(iip), std::move(id), std::move(wylid), std::move(em), std::move(mode),
                 routing, std::move(name), std::move(capabilities), std::move(impersonator),
                 okToFlushSparingly, std::move(coalescerName), std::move(coalesceableData),
                 suppressDebugControlOutput, rowSize, colSize, allowAutoCancel,
                 message.getGroupNames(), maxRunTime, message.getStructuredOutputEventTags());
    // The answer comes later, with the packet's result or its Discarded event.
    return foundation::msg_svc::exchange::Reply::deferredReply();
}

}  // namespace tzk
