#pragma once

#include <atomic>
#include <string>

namespace tzkhost::sample {

// What the requesters of the sample host subscribed to on the queue manager's event manager:
// a request's output, printable errors and debug-loop events are always shown (that is how the
// command window shows them); packet state events are shown while 'showStates' is on.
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
