/*
 * Defines the type names of the packet state events and the text that describes each event. The
 * base description gives the packet's id, and the completed, named queued and last events append
 * their own field to it. The simple events share one class template, told apart by the function
 * that supplies their type name.
 */
#include "nvutil/cmddistributor/IIPStateEvent.hpp"

#include "eventmgr/EventText.hpp"

namespace nvutil::cmddistributor {

// The strings returned by these functions tell the event types apart, so each must differ from the
// others.
std::u16string IIPStateEventTypes::getQueuedEventType() {
    return u"::cmddistributor::IIPStateEvent::Queued";
}
std::u16string IIPStateEventTypes::getNamedQueuedEventType() {
    return u"::cmddistributor::IIPStateEvent::NamedQueued";
}
std::u16string IIPStateEventTypes::getStartedEventType() {
    return u"::cmddistributor::IIPStateEvent::Started";
}
std::u16string IIPStateEventTypes::getSuspendedEventType() {
    return u"::cmddistributor::IIPStateEvent::Suspended";
}
std::u16string IIPStateEventTypes::getResumedEventType() {
    return u"::cmddistributor::IIPStateEvent::Resumed";
}
std::u16string IIPStateEventTypes::getRequeuedEventType() {
    return u"::cmddistributor::IIPStateEvent::Requeued";
}
std::u16string IIPStateEventTypes::getReactivatedEventType() {
    return u"::cmddistributor::IIPStateEvent::Reactivated";
}
std::u16string IIPStateEventTypes::getDiscardedEventType() {
    return u"::cmddistributor::IIPStateEvent::Discarded";
}
std::u16string IIPStateEventTypes::getCompletedEventType() {
    return u"::cmddistributor::IIPStateEvent::Completed";
}
std::u16string IIPStateEventTypes::getLastEventType() {
    return u"::cmddistributor::IIPStateEvent::Last";
}

IIPStateEvent::~IIPStateEvent() = default;

std::string IIPStateEvent::describe() const {
    return "id=" + eventmgr::formatID(id_);
}

// The template takes the function's address as its argument, which makes each state a C++ type of
// its own. These lines instantiate it here for the seven states that carry no further field; a new
// simple state needs its name function above and a line here.
template class DefaultIIPStateEvent<&IIPStateEventTypes::getQueuedEventType>;
template class DefaultIIPStateEvent<&IIPStateEventTypes::getStartedEventType>;
template class DefaultIIPStateEvent<&IIPStateEventTypes::getSuspendedEventType>;
template class DefaultIIPStateEvent<&IIPStateEventTypes::getResumedEventType>;
template class DefaultIIPStateEvent<&IIPStateEventTypes::getRequeuedEventType>;
template class DefaultIIPStateEvent<&IIPStateEventTypes::getReactivatedEventType>;
template class DefaultIIPStateEvent<&IIPStateEventTypes::getDiscardedEventType>;

IIPCompletedEvent::~IIPCompletedEvent() = default;

// Calls the base version by its qualified name; an unqualified call would come back to this
// override and recurse without end.
std::string IIPCompletedEvent::describe() const {
    return IIPStateEvent::describe() + " mode=" + std::to_string(mode_);
}

namespace detail {

NamedIIPQueuedEvent::~NamedIIPQueuedEvent() = default;

std::string NamedIIPQueuedEvent::describe() const {
    std::string text = IIPStateEvent::describe() + " groups=";
    // A comma goes before each name but the first: the names a and b give "groups=a,b", and an
    // empty list gives "groups=".
    for (size_t i = 0; i < groupNames_.size(); ++i) text += (i ? "," : "") + groupNames_[i];
    return text;
}

LastIIPEvent::~LastIIPEvent() = default;

// Has the same form as a completed event's text, so the two are told apart by event type, not by
// description.
std::string LastIIPEvent::describe() const {
    return IIPStateEvent::describe() + " mode=" + std::to_string(mode_);
}

}  // namespace detail
}  // namespace nvutil::cmddistributor
