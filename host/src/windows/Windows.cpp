#include "windows/Windows.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct Object {
    enum Kind { Semaphore, Event } kind;
    LONG count = 0;  // semaphore count, or 1/0 for a signalled event
    LONG maximum = 1;
    bool manualReset = false;
};

std::mutex& mutex() {
    static std::mutex m;
    return m;
}
std::condition_variable& changed() {
    static std::condition_variable c;
    return c;
}

Object* object(HANDLE h) {
    return static_cast<Object*>(h);
}

// Under the lock: consumes the first signalled handle and returns its index, or -1.
long takeSignalled(DWORD count, HANDLE const* handles) {
    for (DWORD i = 0; i < count; ++i) {
        Object* o = object(handles[i]);
        if (o == nullptr || o->count <= 0) continue;
        if (o->kind == Object::Semaphore || !o->manualReset) --o->count;
        return static_cast<long>(i);
    }
    return -1;
}

}  // namespace

HANDLE CreateSemaphoreW(void*, LONG initial, LONG maximum, wchar_t const*) {
    if (maximum <= 0 || initial < 0 || initial > maximum) return nullptr;
    return new Object{Object::Semaphore, initial, maximum, false};
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous) {
    Object* o = object(semaphore);
    if (o == nullptr || o->kind != Object::Semaphore || count <= 0) return 0;
    {
        std::lock_guard lock(mutex());
        if (previous != nullptr) *previous = o->count;
        if (o->count + count > o->maximum) return 0;
        o->count += count;
    }
    changed().notify_all();
    return 1;
}

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, wchar_t const*) {
    return new Object{Object::Event, initialState ? 1 : 0, 1, manualReset != 0};
}

BOOL SetEvent(HANDLE event) {
    Object* o = object(event);
    if (o == nullptr || o->kind != Object::Event) return 0;
    {
        std::lock_guard lock(mutex());
        o->count = 1;
    }
    changed().notify_all();
    return 1;
}

BOOL ResetEvent(HANDLE event) {
    Object* o = object(event);
    if (o == nullptr || o->kind != Object::Event) return 0;
    std::lock_guard lock(mutex());
    o->count = 0;
    return 1;
}

BOOL CloseHandle(HANDLE handle) {
    if (handle == nullptr) return 0;
    delete object(handle);
    return 1;
}

DWORD WaitForMultipleObjects(DWORD count, HANDLE const* handles, BOOL, DWORD milliseconds) {
    if (count == 0 || handles == nullptr) return WAIT_FAILED;
    auto const deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(mutex());
    for (;;) {
        long const index = takeSignalled(count, handles);
        if (index >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(index);
        if (milliseconds == INFINITE) {
            changed().wait(lock);
        } else if (changed().wait_until(lock, deadline) == std::cv_status::timeout) {
            long const last = takeSignalled(count, handles);
            return last >= 0 ? WAIT_OBJECT_0 + static_cast<DWORD>(last) : WAIT_TIMEOUT;
        }
    }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, 0, milliseconds);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, HANDLE const* handles, DWORD milliseconds, DWORD,
                                  DWORD) {
    return WaitForMultipleObjects(count, handles, 0, milliseconds);
}
