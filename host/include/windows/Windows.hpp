#pragma once

#include <cstdint>

#include "foundation/HostExport.hpp"

// A small portable layer under the Win32 names that the library calls: semaphores, events and
// waits on them, built on one mutex and condition variable; wake-ups are notified, never polled.
// There is no window-message queue (no PeekMessageW, TranslateMessage or DispatchMessageW): the
// library's message pump (UserEventCondition::dispatchPendingMessages) only keeps its throttle.
using HANDLE = void*;
using DWORD = uint32_t;
using LONG = int32_t;
using BOOL = int;

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD QS_ALLINPUT = 0x1CFF;
inline constexpr DWORD MWMO_INPUTAVAILABLE = 4;

TZKHOST_API HANDLE CreateSemaphoreW(void* security, LONG initial, LONG maximum,
                                    wchar_t const* name);
TZKHOST_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous);
TZKHOST_API HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState,
                                wchar_t const* name);
TZKHOST_API BOOL SetEvent(HANDLE event);
TZKHOST_API BOOL ResetEvent(HANDLE event);
TZKHOST_API BOOL CloseHandle(HANDLE handle);
TZKHOST_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Waits until one of the handles is signalled (its index is returned, and a semaphore or
// auto-reset event is consumed) or the time runs out (WAIT_TIMEOUT).
TZKHOST_API DWORD WaitForMultipleObjects(DWORD count, HANDLE const* handles, BOOL waitAll,
                                         DWORD milliseconds);
// As WaitForMultipleObjects; the stand-in has no window messages, so it never returns 'count'.
TZKHOST_API DWORD MsgWaitForMultipleObjectsEx(DWORD count, HANDLE const* handles,
                                              DWORD milliseconds, DWORD wakeMask, DWORD flags);
