#pragma once

#include <functional>
#include <string>
#include <thread>
#include <utility>

#include <tbb/concurrent_queue.h>

namespace quessar::common::threadutil {

// Runs posted work items one at a time, in the order they were posted, on one worker thread.
class OrderedWorkQueue {
  public:
    using WorkItem = std::function<void()>;

    explicit OrderedWorkQueue(std::string threadName) : name_(std::move(threadName)) {}
    ~OrderedWorkQueue() { terminate(false); }
    OrderedWorkQueue(OrderedWorkQueue const&) = delete;
    OrderedWorkQueue& operator=(OrderedWorkQueue const&) = delete;

    void start() {
        if (worker_.joinable()) return;
        worker_ = std::thread([this] { run(); });
    }

    void post(WorkItem item) { items_.push(Item{std::move(item), false}); }

    // Stops the worker and joins it; with 'drain' the items posted so far run first.
    void terminate(bool drain) {
        if (!worker_.joinable()) return;
        if (!drain) items_.clear();
        items_.push(Item{{}, true});
        worker_.join();
    }

    // Leaves the worker running on its own; the queue object must then never be destroyed.
    void detach() {
        if (worker_.joinable()) worker_.detach();
    }

    std::string const& name() const { return name_; }

  private:
    struct Item {
        WorkItem work;
        bool stop;
    };

    void run() {
        for (;;) {
            Item item;
            items_.pop(item);
            if (item.stop) return;
            try {
                if (item.work) item.work();
            } catch (...) {
                // A failing work item does not stop the items after it.
            }
        }
    }

    std::string name_;
    tbb::concurrent_bounded_queue<Item> items_;
    std::thread worker_;
};

}  // namespace quessar::common::threadutil
