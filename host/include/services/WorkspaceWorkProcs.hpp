#pragma once

#include "foundation/HostExport.hpp"

namespace services {

// A work procedure of a host component: called with its data over and over while the interpreter
// is idle or paused.
using WS_WorkProc = void (*)(void*);
// Adds or removes a work procedure; 0 when done.
using WS_WorkProcFcn = int (*)(WS_WorkProc, void*);

// The workspace's work-procedure callbacks of the input-queue library, which keeps the host's
// registry of work procedures and runs them. A later call replaces the earlier callbacks.
TZKHOST_API void svSetWS_WorkProcFcns(WS_WorkProcFcn add, WS_WorkProcFcn remove);

namespace detail {
// What a host component calls to register or remove a work procedure, on the interpreter
// thread: the installed callback's result, -1 when the library installed none.
TZKHOST_API int addWorkProc(WS_WorkProc fn, void* data);
TZKHOST_API int removeWorkProc(WS_WorkProc fn, void* data);
}  // namespace detail

}  // namespace services
