#pragma once

#include <string>

#include <boost/optional.hpp>

namespace tzk {

class BaseTzkPlugin;

// Small pieces of a packet's run that other parts of the library complete later.
namespace detail {

// Whether the process session leaves its shutdown option unset (true without a session).
bool isSessionOptionUnset();

// Tells the prompt that the command line was incomplete: its continuation is asked for
// (input requester 7).
void requestMoreInput();

// The command text that the plugin is running, when it has one.
boost::optional<std::u16string> currentCommandOf(BaseTzkPlugin const& plugin);

}  // namespace detail
}  // namespace tzk
