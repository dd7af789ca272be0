#include "nvutil/eventmgr/EventMgrFactory.hpp"

#include <boost/make_shared.hpp>

namespace nvutil::eventmgr {
namespace {

using foundation::msg_svc::eventmgr::EventMgr;

class LocalEventMgr final : public EventMgr {
  public:
    explicit LocalEventMgr(boost::optional<nvutil::contextmgr::BvnID> bvnID)
        : EventMgr(Kind::Local, bvnID, {}) {}
};

class RemoteEventMgr final : public EventMgr {
  public:
    explicit RemoteEventMgr(std::string endpoint)
        : EventMgr(Kind::Remote, boost::none, std::move(endpoint)) {}
};

}  // namespace

boost::shared_ptr<EventMgr> createLocalEventMgr(boost::optional<nvutil::contextmgr::BvnID> bvnID) {
    return boost::make_shared<LocalEventMgr>(bvnID);
}

boost::shared_ptr<EventMgr> createRemoteEventMgr(std::string endpoint) {
    return boost::make_shared<RemoteEventMgr>(std::move(endpoint));
}

}  // namespace nvutil::eventmgr
