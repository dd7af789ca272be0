#pragma once

#include <functional>

#include <boost/shared_ptr.hpp>

#include "nvutil/cmddistributor/RuntimeException.hpp"
#include "tzk/Export.hpp"
#include "tzk/Types.hpp"

namespace tzk {

// Runs print while the host captures what it writes, then routes the captured text: error text
// to the requester as PrintableErrorEvents on eventMgr (for id, carrying error), ordinary output
// to the sink on top of the output stream (none when the stream has no sink). The first error
// text of a call is published even when empty; later empty ones are not. Publication happens
// only when somebody subscribed to PrintableErrorEvent on eventMgr (an empty eventMgr publishes
// nothing).
TZK_API void publishPrintableErrorEvent(boost::shared_ptr<EventMgr> const& eventMgr,
                                        IDType const& id,
                                        cmddistributor::RuntimeException const& error,
                                        std::function<void()> const& print);
// The same for the request that the calling thread serves.
TZK_API void publishPrintableErrorEvent(boost::shared_ptr<EventMgr> const& eventMgr,
                                        cmddistributor::RuntimeException const& error,
                                        std::function<void()> const& print);

}  // namespace tzk
