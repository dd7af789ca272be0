#pragma once

#include <string>
#include <utility>

#include <boost/optional.hpp>

#include "nvutil/cmddistributor/Types.hpp"

namespace nvutil::cmddistributor {

// How a submitted request runs: the dequeue point at which it may be taken and, optionally, the
// name of its packet.
class RunOptions {
  public:
    RunOptions() = default;
    RunOptions(WhenToDequeue::WhenToDequeue mode, boost::optional<std::u16string> name)
        : mode_(mode), name_(std::move(name)) {}

    WhenToDequeue::WhenToDequeue getDequeueMode() const { return mode_; }
    boost::optional<std::u16string> const& getName() const { return name_; }

  private:
    WhenToDequeue::WhenToDequeue mode_ = WhenToDequeue::DEQUEUE_AT_PROMPT;
    boost::optional<std::u16string> name_;
};

}  // namespace nvutil::cmddistributor
