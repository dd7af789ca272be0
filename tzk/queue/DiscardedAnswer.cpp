#include "queue/DiscardedAnswer.hpp"

#include <boost/make_shared.hpp>

#include "common/EventPublication.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "nvutil/cmddistributor/IIPStateEvent.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"

namespace tzk::detail {

void answerDiscarded(boost::shared_ptr<EventMgr> const& em,
                     foundation::msg_svc::exchange::Routing const& routing, IDType const& id) {
    using Discarded = cmddistributor::IIPDiscardedEvent;
    // A requester without an event manager of its own is stood for by a remote one named after
    // the exchange that its request came through.
    boost::shared_ptr<EventMgr> const requester =
        em ? em : nvutil::eventmgr::createRemoteEventMgr(routing.getAddress().getExchangeName());
    publishIfSubscribed<Discarded>(*requester, 0, id);
    boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const> const event =
        boost::make_shared<Discarded const>(id);
    foundation::msg_svc::exchange::sendReply(
        routing, boost::make_shared<cmddistributor::IIPReply const>(event));
}

}  // namespace tzk::detail
