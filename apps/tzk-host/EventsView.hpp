#pragma once

#include <atomic>
#include <string>

namespace tzkhost::sample {

// What the requesters of the sample host subscribed to on the queue manager's event manager:
// printable errors are always shown (that is how the command window shows an error); packet
// state events are shown while 'showStates' is on.
class EventsView {
  public:
    EventsView();
    ~EventsView();
    EventsView(EventsView const&) = delete;
    EventsView& operator=(EventsView const&) = delete;

    void showStates(bool on) { showStates_ = on; }

  private:
    std::atomic<bool> showStates_{false};
};

}  // namespace tzkhost::sample
