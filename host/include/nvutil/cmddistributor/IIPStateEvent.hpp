/*
 * Models the states a packet passes through as a family of event types tied together by the
 * packet's identifier. IIPStateEvent holds that identifier. States without further data are
 * instances of one template, told apart by the tag function given as its argument, while the
 * completed, named queued and last events are classes of their own because they add a dequeue
 * point or group names. These classes add no setters, so a receiver reads what the constructor was
 * given.
 */
#pragma once

#include <string>
#include <vector>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/eventmgr/BaseEvent.hpp"
#include "nvutil/cmddistributor/Types.hpp"

namespace nvutil::cmddistributor {

// The type tags of the packet state events, under which subscriptions to them are counted.
struct TZKHOST_API IIPStateEventTypes {
    // The address of such a function can be a template argument, which a std::u16string cannot;
    // DefaultIIPStateEvent relies on this to make a distinct type for each tag.
    static std::u16string getQueuedEventType();
    static std::u16string getNamedQueuedEventType();
    static std::u16string getStartedEventType();
    static std::u16string getSuspendedEventType();
    static std::u16string getResumedEventType();
    static std::u16string getRequeuedEventType();
    static std::u16string getReactivatedEventType();
    static std::u16string getDiscardedEventType();
    static std::u16string getCompletedEventType();
    static std::u16string getLastEventType();
};

// A change of state of a packet, carrying the packet's identifier.
class TZKHOST_API IIPStateEvent : public foundation::msg_svc::eventmgr::BaseEvent,
                                  public foundation::msg_svc::eventmgr::NoUserEventTags {
  public:
    explicit IIPStateEvent(IDType id) : id_(id) {}
    ~IIPStateEvent() override;

    IDType getID() const { return id_; }
    std::string describe() const override;

  private:
    IDType id_;
};

// The state events that carry nothing beyond the identifier, one type per tag function.
template <std::u16string (*TypeName)()>
class DefaultIIPStateEvent : public IIPStateEvent {
  public:
    explicit DefaultIIPStateEvent(IDType id) : IIPStateEvent(id) {}
    // Static, so the tag can be had without an event at hand: IIPStartedEvent::getEventType()
    // calls getStartedEventType().
    static std::u16string getEventType() { return TypeName(); }
};

using IIPQueuedEvent = DefaultIIPStateEvent<&IIPStateEventTypes::getQueuedEventType>;
using IIPStartedEvent = DefaultIIPStateEvent<&IIPStateEventTypes::getStartedEventType>;
using IIPSuspendedEvent = DefaultIIPStateEvent<&IIPStateEventTypes::getSuspendedEventType>;
using IIPResumedEvent = DefaultIIPStateEvent<&IIPStateEventTypes::getResumedEventType>;
using IIPRequeuedEvent = DefaultIIPStateEvent<&IIPStateEventTypes::getRequeuedEventType>;
using IIPReactivatedEvent = DefaultIIPStateEvent<&IIPStateEventTypes::getReactivatedEventType>;
using IIPDiscardedEvent = DefaultIIPStateEvent<&IIPStateEventTypes::getDiscardedEventType>;

// Suppresses implicit instantiation wherever this header is included. Each of these declarations
// therefore needs one matching explicit instantiation definition in the program, or users of the
// type may fail to link.
extern template class TZKHOST_API DefaultIIPStateEvent<&IIPStateEventTypes::getQueuedEventType>;
extern template class TZKHOST_API DefaultIIPStateEvent<&IIPStateEventTypes::getStartedEventType>;
extern template class TZKHOST_API DefaultIIPStateEvent<&IIPStateEventTypes::getSuspendedEventType>;
extern template class TZKHOST_API DefaultIIPStateEvent<&IIPStateEventTypes::getResumedEventType>;
extern template class TZKHOST_API DefaultIIPStateEvent<&IIPStateEventTypes::getRequeuedEventType>;
extern template class TZKHOST_API
    DefaultIIPStateEvent<&IIPStateEventTypes::getReactivatedEventType>;
extern template class TZKHOST_API DefaultIIPStateEvent<&IIPStateEventTypes::getDiscardedEventType>;

// A packet's request has completed; mode is the dequeue point it completed at.
class TZKHOST_API IIPCompletedEvent : public IIPStateEvent {
  public:
    IIPCompletedEvent(IDType id, WhenToDequeue::WhenToDequeue mode)
        : IIPStateEvent(id), mode_(mode) {}
    ~IIPCompletedEvent() override;

    WhenToDequeue::WhenToDequeue getDequeueMode() const { return mode_; }
    std::string describe() const override;

  private:
    WhenToDequeue::WhenToDequeue mode_;
};

namespace detail {

// A queued packet that carries group names.
class TZKHOST_API NamedIIPQueuedEvent : public IIPQueuedEvent {
  public:
    // Being an IIPQueuedEvent, this can go wherever a plain queued event is expected. The
    // getEventType it inherits still gives the queued tag, not that of getNamedQueuedEventType.
    NamedIIPQueuedEvent(IDType id, std::vector<std::string> groupNames)
        : IIPQueuedEvent(id), groupNames_(std::move(groupNames)) {}
    ~NamedIIPQueuedEvent() override;

    // The reference points into the event, so it must not be kept longer than the event lives.
    std::vector<std::string> const& getGroupNames() const { return groupNames_; }
    std::string describe() const override;

  private:
    std::vector<std::string> groupNames_;
};

// The last event of a request, sent just before its result.
class TZKHOST_API LastIIPEvent : public IIPStateEvent {
  public:
    // Derives from IIPStateEvent and not from IIPCompletedEvent, so code that casts to the
    // completed event does not match this one, although both carry an identifier and a mode.
    LastIIPEvent(IDType id, WhenToDequeue::WhenToDequeue mode) : IIPStateEvent(id), mode_(mode) {}
    ~LastIIPEvent() override;

    WhenToDequeue::WhenToDequeue getDequeueMode() const { return mode_; }
    std::string describe() const override;

  private:
    WhenToDequeue::WhenToDequeue mode_;
};

}  // namespace detail
}  // namespace nvutil::cmddistributor
