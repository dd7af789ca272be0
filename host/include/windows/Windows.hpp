#pragma once

#include <cstdint>

#include "foundation/HostExport.hpp"

// A small portable layer under the Win32 names that the library calls: semaphores, events, a
// message queue per thread, and the waits on handles and messages.
//
// Threads: every function may be called from any thread. One mutex guards the objects and
// the queues; each waiting thread sleeps on its own condition, which only the objects it waits
// on and its own message queue notify, so a signal wakes the waiters of that object alone.
// Wake-ups are notified, never polled.
using HANDLE = void*;
using DWORD = uint32_t;
using LONG = int32_t;
using BOOL = int;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
struct HWND__;
using HWND = HWND__*;

struct POINT {
    LONG x = 0;
    LONG y = 0;
};

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
    POINT pt;
};

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr DWORD QS_ALLINPUT = 0x1CFF;
inline constexpr DWORD MWMO_INPUTAVAILABLE = 4;
inline constexpr UINT WM_NULL = 0;
inline constexpr UINT WM_QUIT = 0x12;
inline constexpr UINT WM_USER = 0x400;
inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;

TZKHOST_API HANDLE CreateSemaphoreW(void* security, LONG initial, LONG maximum,
                                    wchar_t const* name);
// Fails (0) and changes nothing when the count would pass the maximum.
TZKHOST_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous);
TZKHOST_API HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState,
                                wchar_t const* name);
TZKHOST_API BOOL SetEvent(HANDLE event);
TZKHOST_API BOOL ResetEvent(HANDLE event);
// A handle that this layer did not make (or already closed) is refused (0).
TZKHOST_API BOOL CloseHandle(HANDLE handle);
TZKHOST_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Waits until one of the handles is signalled (the lowest such index is returned, and a
// semaphore or auto-reset event is consumed) or the time runs out (WAIT_TIMEOUT). An unknown
// handle, no handles or more than MAXIMUM_WAIT_OBJECTS give WAIT_FAILED. 'waitAll' is not
// supported: it fails.
TZKHOST_API DWORD WaitForMultipleObjects(DWORD count, HANDLE const* handles, BOOL waitAll,
                                         DWORD milliseconds);
// As WaitForMultipleObjects, and also returns 'count' when the calling thread's message queue
// holds a message or a quit request (as with MWMO_INPUTAVAILABLE, whatever the flags; the wake
// mask is not looked at). Handles win over messages. No handles is allowed.
TZKHOST_API DWORD MsgWaitForMultipleObjectsEx(DWORD count, HANDLE const* handles,
                                              DWORD milliseconds, DWORD wakeMask, DWORD flags);

// ---- Window messages --------------------------------------------------------------------------

// The calling thread's identifier (never 0); its message queue exists from the first call of
// any message function on the thread until the thread ends.
TZKHOST_API DWORD GetCurrentThreadId();
// Appends a message to a thread's queue; 0 when that thread has no queue.
TZKHOST_API BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Appends a message for a window to the queue of the thread that made the window; 0 for a
// window that does not exist.
TZKHOST_API BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's loop to end: once its queue holds no other message, PeekMessageW
// gives WM_QUIT with the exit code as wParam. A later request replaces the code.
TZKHOST_API void PostQuitMessage(int exitCode);
// The first message of the calling thread's queue for the window (any when null) within
// [first, last] (all when both are 0), removed when 'remove' has PM_REMOVE; FALSE when none.
TZKHOST_API BOOL PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
// This layer has no keyboard input to translate: FALSE.
TZKHOST_API BOOL TranslateMessage(MSG const* msg);
// Calls the window procedure of the message's window, outside every lock of this layer, and
// returns its result; a thread message (no window) or one for a window that is gone: 0.
TZKHOST_API LRESULT DispatchMessageW(MSG const* msg);
