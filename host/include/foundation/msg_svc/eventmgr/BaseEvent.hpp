#pragma once

#include <string>

#include "foundation/HostExport.hpp"

namespace foundation::msg_svc::eventmgr {

// The root of every event type. Events are shared as boost::shared_ptr<BaseEvent const> and never
// change once built; their dynamic type is their kind.
class TZKHOST_API BaseEvent {
  public:
    BaseEvent() = default;
    BaseEvent(BaseEvent const&) = default;
    BaseEvent& operator=(BaseEvent const&) = default;
    virtual ~BaseEvent();

    // A short summary of the payload for the host's journal ("id=1:2"); empty by default.
    virtual std::string describe() const;
};

// Marker base: the event carries no user event tags.
class TZKHOST_API NoUserEventTags {};

// Marker base: the event manager keeps the latest event of this type for late subscribers.
class TZKHOST_API LatchingEvent {};

}  // namespace foundation::msg_svc::eventmgr
