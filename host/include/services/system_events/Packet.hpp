#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/thread/future.hpp>

#include "foundation/HostExport.hpp"

namespace services::system_events::detail {

// A piece of work that the host's own loop runs when it processes its queued packets.
class TZKHOST_API Packet {
  public:
    explicit Packet(std::u16string name) : name_(std::move(name)) {}
    virtual void run() = 0;
    virtual ~Packet();
    // A predicate that a waiter for the packet's work may consult.
    virtual void setPredicate(std::shared_ptr<std::function<bool()>> predicate) = 0;
    std::u16string const& name() const { return name_; }

  private:
    std::u16string const name_;
};

// A packet for one task; its future turns ready once the task has run. The name is the one
// under which the host's loop runs such packets ("winMsgDequeueStream" for window messages).
template <class F>
class TypedPacket : public Packet {
  public:
    TypedPacket(std::u16string name, F task)
        : Packet(std::move(name)), task_(std::move(task)), future_(task_.get_future().share()) {}

    // Runs the task when the packet still holds it; a second run does nothing.
    void run() override {
        boost::packaged_task<void()> task = std::move(task_);
        if (task.valid()) task();
    }
    void setPredicate(std::shared_ptr<std::function<bool()>> predicate) override {
        predicate_ = std::move(predicate);
    }
    boost::shared_future<void> getFuture() const { return future_; }

  private:
    boost::packaged_task<void()> task_;
    boost::shared_future<void> future_;
    std::shared_ptr<std::function<bool()>> predicate_;
};

// Hands a packet to the host, which runs it later on its own loop; any thread.
TZKHOST_API void enqueuePacket(std::unique_ptr<Packet> packet);

}  // namespace services::system_events::detail
