#pragma once

#include <string>
#include <utility>

#include <streambuf>

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "nvutil/cmddistributor/Types.hpp"
#include "nvutil/io/SinkTraits.hpp"
#include "services/io/NVSink.hpp"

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

    // A sink that writes into the buffer, with those traits.
    static boost::shared_ptr<services::io::NVSink> createSink(
        boost::shared_ptr<std::basic_streambuf<char16_t>> buffer, nvutil::io::SinkTraits traits) {
        return boost::make_shared<services::io::StreamBufferSink>(std::move(buffer), traits);
    }

  private:
    WhenToDequeue::WhenToDequeue mode_ = WhenToDequeue::DEQUEUE_AT_PROMPT;
    boost::optional<std::u16string> name_;
};

}  // namespace nvutil::cmddistributor
