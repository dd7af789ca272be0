#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "nvutil/cmddistributor/RuntimeException.hpp"
#include "tzk/Types.hpp"

namespace tzk::detail {

// The feature that turns the printing of packet errors off.
inline constexpr char doNotPrintErrorsFeature[] = "tzk_do_not_print_errors";

// Errors of packets are not printed: no virtual-machine context is active on this thread, the
// process session runs in the mode that prints no errors (6), or the feature is on.
bool isErrorPrintingSuppressed();

// Whether the process session leaves its shutdown option unset: true without a session, else
// whether the option is 0. (The shutdown conversion of a packet's run asks it.)
bool isProcessSessionOptionUnset();

// Publishes one PrintableErrorEvent with text on eventMgr, when somebody subscribed to it there.
void publishPrintableError(boost::shared_ptr<EventMgr> const& eventMgr, IDType const& id,
                           cmddistributor::RuntimeException const& error,
                           std::u16string const& text);

}  // namespace tzk::detail
