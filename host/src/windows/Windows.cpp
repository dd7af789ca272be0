/*
 * Implements a small set of Win32 calls in process: semaphores, events, thread message queues and
 * windows. One mutex guards the shared state, and each waiting thread has its own condition
 * variable, listed with whatever it waits for. A call that may make something ready changes the
 * state and collects the waiters under the mutex, then wakes them after releasing it. A woken
 * thread checks again for itself, because another thread may have taken the signal first.
 */
#include "windows/Windows.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Windows.hpp"

namespace {

// One waiting thread: the objects and the message queue it waits on notify its condition. Each
// thread has one, shared, so that a notification sent after the state's mutex is let go still
// finds it (a late one only makes the thread look at what it waits for again).
struct Waiter {
    std::condition_variable wake;
};
using WaiterPtr = std::shared_ptr<Waiter>;

// The calling thread's waiter, made on first use. The lists and Wakeups hold shared owners, so it
// may outlive the thread.
WaiterPtr const& ownWaiter() {
    thread_local WaiterPtr const waiter = std::make_shared<Waiter>();
    return waiter;
}

// The waiters to wake once the state's mutex is let go: woken under it, a waiter would at once
// block on the mutex again.
class Wakeups {
  public:
    // Caller holds the state's mutex.
    void addLocked(std::vector<WaiterPtr> const& waiters) {
        for (WaiterPtr const& w : waiters) waiters_.push_back(w);
    }
    // Caller does not hold the state's mutex.
    void notify() {
        // Only the owning thread waits on this condition, so notify_one is enough.
        for (WaiterPtr const& w : waiters_) w->wake.notify_one();
    }

  private:
    boost::container::small_vector<WaiterPtr, 2> waiters_;
};

// A count above zero means signalled for both kinds, which lets the wait code treat them alike.
// The maximum is checked when a semaphore is released; an event just moves between 0 and 1.
struct Object {
    enum Kind { Semaphore, Event } kind;
    LONG count = 0;  // semaphore count, or 1/0 for a signalled event
    LONG maximum = 1;
    bool manualReset = false;
    std::vector<WaiterPtr> waiters;
};

struct MessageQueue {
    std::deque<MSG> messages;
    // The quit request is a flag and not a queued message, so PeekMessageW can hold it back until
    // no matching message is left.
    bool quitRequested = false;
    int exitCode = 0;
    std::vector<WaiterPtr> waiters;

    bool hasInput() const { return quitRequested || !messages.empty(); }
};

struct Window {
    // The thread that created the window; messages posted to the window go into its queue.
    DWORD owner = 0;
    tzkhost::testing::WindowProcedure procedure;
};

// Every member is guarded by mutex.
struct State {
    std::mutex mutex;
    std::unordered_set<Object*> objects;
    std::unordered_map<DWORD, MessageQueue> queues;
    std::unordered_map<HWND, Window> windows;
    // Starts at 1 because a null window handle means "no window" or "any window" elsewhere.
    uintptr_t nextWindow = 1;
};

// Never destroyed: threads may still wait or end while the process exits.
State& state() {
    static State* s = new State;
    return *s;
}

std::atomic<DWORD> nextThreadId{1};

// The calling thread's queue leaves the table when the thread ends.
struct ThreadQueue {
    // Initialized before the constructor body runs, so the id is ready when the queue is entered
    // under it.
    DWORD id = nextThreadId++;
    ThreadQueue() {
        std::lock_guard lock(state().mutex);
        state().queues[id];
    }
    ~ThreadQueue() {
        std::lock_guard lock(state().mutex);
        state().queues.erase(id);
    }
};

// The first call on a thread takes the state's mutex to enter its queue, so it must not be made
// with that mutex held, or the thread deadlocks on itself. The callers fetch the id before they
// lock.
DWORD currentThreadId() {
    thread_local ThreadQueue const queue;
    return queue.id;
}

// Caller holds the state's mutex (and has made the thread's queue first).
MessageQueue& ownQueueLocked(DWORD id) {
    return state().queues[id];
}

// Looks the handle up by address before anything dereferences it; a null or unknown handle gives
// null.
Object* liveObjectLocked(HANDLE h) {
    auto* o = static_cast<Object*>(h);
    return state().objects.count(o) != 0 ? o : nullptr;
}

// The objects of one wait, at most MAXIMUM_WAIT_OBJECTS: held in place, so that a wait
// allocates nothing.
using WaitObjects = std::span<Object* const>;

// Caller holds the state's mutex. Consumes the first signalled object and returns its index.
std::optional<DWORD> takeSignalledLocked(WaitObjects objects) {
    // The lowest index wins when several objects are signalled, and only that one is consumed.
    for (size_t i = 0; i < objects.size(); ++i) {
        Object* o = objects[i];
        if (o->count <= 0) continue;
        // Taking a semaphore at 3 leaves 2, and taking an auto-reset event leaves 0. A
        // manual-reset event stays at 1 until ResetEvent, so it satisfies further waits.
        if (o->kind == Object::Semaphore || !o->manualReset) --o->count;
        return static_cast<DWORD>(i);
    }
    return std::nullopt;
}

// Removes each occurrence. A wait that lists the same handle twice has entered its waiter twice on
// that object.
void removeWaiter(std::vector<WaiterPtr>& waiters, WaiterPtr const& w) {
    waiters.erase(std::remove(waiters.begin(), waiters.end(), w), waiters.end());
}

// The wait on handles and, when 'withMessages', the calling thread's message queue.
DWORD waitFor(DWORD count, HANDLE const* handles, DWORD milliseconds, bool withMessages) {
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr)) return WAIT_FAILED;
    // Without handles and without messages, nothing could ever end the wait.
    if (count == 0 && !withMessages) return WAIT_FAILED;
    DWORD const self = withMessages ? currentThreadId() : 0;
    // Fixed once up front, so wake-ups that find nothing ready do not lengthen the wait. It is not
    // used for INFINITE.
    auto const deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(state().mutex);
    std::array<Object*, MAXIMUM_WAIT_OBJECTS> held{};
    for (DWORD i = 0; i < count; ++i) {
        held[i] = liveObjectLocked(handles[i]);
        // Handles are resolved before any is consumed, so one bad handle fails the call without
        // side effects.
        if (held[i] == nullptr) return WAIT_FAILED;
    }
    WaitObjects const objects(held.data(), count);
    // The pointer stays valid while other threads add queues, since unordered_map does not move
    // its elements on a rehash.
    MessageQueue* const queue = withMessages ? &ownQueueLocked(self) : nullptr;
    // Handles are tried before messages. Queue input is reported as the index just past the
    // handles, so with two handles it returns 2.
    auto const ready = [&]() -> std::optional<DWORD> {
        if (auto index = takeSignalledLocked(objects)) return WAIT_OBJECT_0 + *index;
        if (queue != nullptr && queue->hasInput()) return count;
        return std::nullopt;
    };
    // A wait that is satisfied at once, or has a zero timeout, returns without entering any waiter
    // list.
    if (auto result = ready()) return *result;
    if (milliseconds == 0) return WAIT_TIMEOUT;

    WaiterPtr const& waiter = ownWaiter();
    // The mutex has been held since the failed check above, so no signal can slip in between that
    // check and this registration.
    for (Object* o : objects) o->waiters.push_back(waiter);
    if (queue != nullptr) queue->waiters.push_back(waiter);
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (auto r = ready()) {
            result = *r;
            break;
        }
        if (milliseconds == INFINITE) {
            waiter->wake.wait(lock);
        } else if (waiter->wake.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look: something may have become ready after the timeout but before the
            // mutex was taken again.
            result = ready().value_or(WAIT_TIMEOUT);
            break;
        }
    }
    for (Object* o : objects) removeWaiter(o->waiters, waiter);
    if (queue != nullptr) removeWaiter(queue->waiters, waiter);
    return result;
}

// The range 0 to 0 means no filter; otherwise both ends are included.
bool inRange(UINT message, UINT first, UINT last) {
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

// A null window matches messages for any window as well as thread messages, whose hwnd is null.
bool matches(MSG const& m, HWND window, UINT first, UINT last) {
    return (window == nullptr || m.hwnd == window) && inRange(m.message, first, last);
}

// Caller holds the state's mutex; the receiver's waiters go into 'wakeups'.
BOOL postLocked(DWORD threadId, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                Wakeups& wakeups) {
    auto it = state().queues.find(threadId);
    // A thread has a queue only after its first call that needs its id, and loses it when it ends.
    // Posting before or after that returns 0.
    if (it == state().queues.end()) return 0;
    MSG m;
    m.hwnd = window;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    it->second.messages.push_back(m);
    wakeups.addLocked(it->second.waiters);
    return 1;
}

// Queued messages and quit requests go; windows and queues stay with their threads.
tzkhost::testing::ResetRegistration const resetMessages([] {
    std::lock_guard lock(state().mutex);
    for (auto& [id, queue] : state().queues) {
        queue.messages.clear();
        queue.quitRequested = false;
    }
});

}  // namespace

HANDLE CreateSemaphoreW(void*, LONG initial, LONG maximum, wchar_t const*) {
    if (maximum <= 0 || initial < 0 || initial > maximum) return nullptr;
    auto* o = new Object{Object::Semaphore, initial, maximum, false, {}};
    std::lock_guard lock(state().mutex);
    state().objects.insert(o);
    return o;
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous) {
    Wakeups wakeups;
    {
        std::lock_guard lock(state().mutex);
        Object* o = liveObjectLocked(semaphore);
        if (o == nullptr || o->kind != Object::Semaphore || count <= 0) return 0;
        if (previous != nullptr) *previous = o->count;
        // Subtracting avoids overflow in the sum. With a maximum of 5 and a count of 4, releasing
        // 2 compares 4 with 3 and fails, leaving the count unchanged.
        if (o->count > o->maximum - count) return 0;
        o->count += count;
        // The waiters listed here are all woken, whatever the count released. Those that find
        // nothing left go back to waiting.
        wakeups.addLocked(o->waiters);
    }
    wakeups.notify();
    return 1;
}

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, wchar_t const*) {
    auto* o = new Object{Object::Event, initialState ? 1 : 0, 1, manualReset != 0, {}};
    std::lock_guard lock(state().mutex);
    state().objects.insert(o);
    return o;
}

BOOL SetEvent(HANDLE event) {
    Wakeups wakeups;
    {
        std::lock_guard lock(state().mutex);
        Object* o = liveObjectLocked(event);
        if (o == nullptr || o->kind != Object::Event) return 0;
        // Set to 1, not incremented: two calls before a wait still release an auto-reset event
        // only once.
        o->count = 1;
        wakeups.addLocked(o->waiters);
    }
    wakeups.notify();
    return 1;
}

// Wakes nobody, since clearing an event cannot make a wait ready.
BOOL ResetEvent(HANDLE event) {
    std::lock_guard lock(state().mutex);
    Object* o = liveObjectLocked(event);
    if (o == nullptr || o->kind != Object::Event) return 0;
    o->count = 0;
    return 1;
}

BOOL CloseHandle(HANDLE handle) {
    Object* o = nullptr;
    {
        std::lock_guard lock(state().mutex);
        o = liveObjectLocked(handle);
        if (o == nullptr) return 0;
        state().objects.erase(o);
    }
    delete o;
    return 1;
}

DWORD WaitForMultipleObjects(DWORD count, HANDLE const* handles, BOOL waitAll, DWORD milliseconds) {
    // Waiting for all objects together is not supported and fails at once.
    if (waitAll) return WAIT_FAILED;
    return waitFor(count, handles, milliseconds, false);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, 0, milliseconds);
}

// The last two arguments are ignored, so any queued message or quit request ends the wait.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, HANDLE const* handles, DWORD milliseconds, DWORD,
                                  DWORD) {
    return waitFor(count, handles, milliseconds, true);
}

DWORD GetCurrentThreadId() {
    return currentThreadId();
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    Wakeups wakeups;
    BOOL posted = 0;
    {
        std::lock_guard lock(state().mutex);
        // The null window marks a thread message, which DispatchMessageW passes to no procedure.
        posted = postLocked(threadId, nullptr, message, wParam, lParam, wakeups);
    }
    wakeups.notify();
    return posted;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Wakeups wakeups;
    BOOL posted = 0;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().windows.find(window);
        // An unknown or destroyed window fails here; a window whose owner thread has ended fails
        // in postLocked.
        if (it == state().windows.end()) return 0;
        posted = postLocked(it->second.owner, window, message, wParam, lParam, wakeups);
    }
    wakeups.notify();
    return posted;
}

void PostQuitMessage(int exitCode) {
    DWORD const self = currentThreadId();
    Wakeups wakeups;
    {
        std::lock_guard lock(state().mutex);
        MessageQueue& queue = ownQueueLocked(self);
        // A repeated call before the request is taken only replaces the exit code, so a single
        // WM_QUIT results.
        queue.quitRequested = true;
        queue.exitCode = exitCode;
        wakeups.addLocked(queue.waiters);
    }
    wakeups.notify();
}

BOOL PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove) {
    if (msg == nullptr) return 0;
    DWORD const self = currentThreadId();
    std::lock_guard lock(state().mutex);
    MessageQueue& queue = ownQueueLocked(self);
    // Finds the oldest message that passes the filter, which need not be the front one. The others
    // keep their order.
    auto it = std::find_if(queue.messages.begin(), queue.messages.end(),
                           [&](MSG const& m) { return matches(m, window, first, last); });
    if (it != queue.messages.end()) {
        *msg = *it;
        if ((remove & PM_REMOVE) != 0) queue.messages.erase(it);
        return 1;
    }
    // WM_QUIT is made up only when no queued message matched. The range filter applies to it, the
    // window filter does not. Without PM_REMOVE the request stays for the next call.
    if (!queue.quitRequested || !inRange(WM_QUIT, first, last)) return 0;
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(queue.exitCode);
    if ((remove & PM_REMOVE) != 0) queue.quitRequested = false;
    return 1;
}

BOOL TranslateMessage(MSG const*) {
    return 0;
}

LRESULT DispatchMessageW(MSG const* msg) {
    if (msg == nullptr || msg->hwnd == nullptr) return 0;
    tzkhost::testing::WindowProcedure procedure;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().windows.find(msg->hwnd);
        if (it == state().windows.end()) return 0;
        // The procedure is copied and run after unlocking, so it can post messages or create and
        // destroy windows, which take the same mutex.
        procedure = it->second.procedure;
    }
    return procedure ? procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

namespace tzkhost::testing {

// The calling thread becomes the owner, and the queue made for it here receives the window's
// messages.
HWND createWindow(WindowProcedure procedure) {
    DWORD const self = currentThreadId();
    std::lock_guard lock(state().mutex);
    auto const window = reinterpret_cast<HWND>(state().nextWindow++);
    state().windows[window] = Window{self, std::move(procedure)};
    return window;
}

// Messages already queued for the window stay there; DispatchMessageW finds no such window and
// returns 0 for them.
void destroyWindow(HWND window) {
    std::lock_guard lock(state().mutex);
    state().windows.erase(window);
}

}  // namespace tzkhost::testing
