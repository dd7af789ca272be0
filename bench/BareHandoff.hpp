#pragma once

// The baselines that the library's hot path is measured against, written here so that nothing
// more is installed: a bare handoff of tasks to one consumer thread through a mutex, a deque
// and a condition variable, and a condition-variable ping-pong.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace bench {

// One consumer thread that runs the tasks handed to it, in order.
class BareHandoff {
  public:
    BareHandoff() : consumer_([this] { run(); }) {}
    ~BareHandoff() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        ready_.notify_one();
        consumer_.join();
    }
    BareHandoff(BareHandoff const&) = delete;
    BareHandoff& operator=(BareHandoff const&) = delete;

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (tasks_.empty() && !stop_) ready_.wait(lock);
            if (tasks_.empty()) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;  // guarded by mutex_
    bool stop_ = false;                        // guarded by mutex_
    std::thread consumer_;
};

}  // namespace bench
