#pragma once

#include <functional>

#include "foundation/HostExport.hpp"
#include "windows/Windows.hpp"

// Windows for tests and the sample host: a window is a procedure that DispatchMessageW calls
// with the messages posted to it.
namespace tzkhost::testing {

using WindowProcedure = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Makes a window owned by the calling thread: PostMessageW puts its messages on that thread's
// queue.
TZKHOST_API HWND createWindow(WindowProcedure procedure);
// Messages for the window that are still queued are dispatched to nobody afterwards.
TZKHOST_API void destroyWindow(HWND window);

}  // namespace tzkhost::testing
