#pragma once

#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "foundation/msg_svc/eventmgr/EventMgr.hpp"

// Test controls of the event managers. reset() removes both observers and turns publication
// recording on.
namespace tzkhost::testing {

using foundation::msg_svc::eventmgr::BaseEvent;
using foundation::msg_svc::eventmgr::EventMgr;

// Called with every local event manager made from now on, before it is handed out (a requester
// subscribes there as it would through the host's event service).
TZKHOST_API void setLocalEventMgrObserver(std::function<void(EventMgr&)> observer);

// Called after every publication, on the publishing thread, with the event and its journal text.
TZKHOST_API void setPublishObserver(
    std::function<void(EventMgr const&, BaseEvent const&, std::string const&)> observer);

// Whether every event manager logs what it publishes (EventMgr::getPublications). Off at load,
// so that a long-running host keeps no publication, and on after reset(), as tests start. Off,
// publications are only counted; what was logged before stays.
TZKHOST_API void setPublicationRecording(bool on);
TZKHOST_API bool publicationRecording();

}  // namespace tzkhost::testing
