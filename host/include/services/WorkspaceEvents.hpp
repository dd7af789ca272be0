#pragma once

#include "foundation/HostExport.hpp"

namespace services {

using WS_EventFcn = void (*)();

// The workspace's event callbacks of the input-queue library. The stand-in host uses only the
// fifth: it processes one user event (services::detail::processOneUserEvent).
TZKHOST_API void svSetWS_EventFcns(WS_EventFcn first, WS_EventFcn second, WS_EventFcn third,
                                   WS_EventFcn fourth, WS_EventFcn processOneUserEvent);

namespace detail {
// Has the library process one user event, on the calling thread; false when it registered no
// callback.
TZKHOST_API bool processOneUserEvent();
}  // namespace detail

}  // namespace services
