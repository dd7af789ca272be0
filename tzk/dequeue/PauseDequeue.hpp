#pragma once

#include <cstddef>

#include <boost/optional.hpp>

namespace tzk {

// The dequeue that the pending-events condition runs while it waits or sleeps.
struct PauseDequeue {
    // Runs up to 'maximum' of the pause's admitted packets on the current manager; whether such
    // work is still queued. std::logic_error when no manager is current.
    static bool dequeue(boost::optional<uint64_t> maximum);
};

}  // namespace tzk
