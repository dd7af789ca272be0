#pragma once

#include <atomic>
#include <string>

namespace tzkhost::sample {

// What the requesters of the sample host subscribed to on the queue manager's event manager:
// a request's output, printable errors and debug-loop events are always shown (that is how the
// command window shows them); packet state events are shown while 'showStates' is on, and every
// state event of every request all the time when 'everyState' (--events) is set.
//
// Threads: events are printed on the publishing thread; showStates may be called on any.
class EventsView {
  public:
    explicit EventsView(bool everyState);
    ~EventsView();
    EventsView(EventsView const&) = delete;
    EventsView& operator=(EventsView const&) = delete;

    void showStates(bool on) { showStates_ = on; }

  private:
    bool const everyState_;                // fixed at construction
    std::atomic<bool> showStates_{false};  // atomic, any thread
};

}  // namespace tzkhost::sample
