/*
 * Checks the host's Win32 calls: semaphores, events, waits on several handles, thread messages and
 * window dispatch. Most waits use a timeout of zero, which turns them into a question about the
 * present state. Tests with a second thread release, post or join in a fixed order, so the outcome
 * does not depend on scheduling.
 */
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tzkhost/testing/Windows.hpp"
#include "windows/Windows.hpp"

namespace {

// Long enough never to pass in a passing run; a broken wake-up fails slow, never hangs.
constexpr DWORD bounded = 10000;

}  // namespace

TEST(Windows, SemaphoreCountStopsAtItsMaximumAndEachWaitTakesOne) {
    HANDLE s = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ReleaseSemaphore(s, 1, nullptr), 1);
    LONG previous = -1;
    // The refused release leaves the count at 1 and still reports that count through previous.
    EXPECT_EQ(ReleaseSemaphore(s, 1, &previous), 0) << "past the maximum";
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    // An initial count of 2 above a maximum of 1 gives no handle.
    EXPECT_EQ(CreateSemaphoreW(nullptr, 2, 1, nullptr), nullptr);
    EXPECT_EQ(CloseHandle(s), 1);
}

TEST(Windows, EventsResetByThemselvesOrStaySignalled) {
    // The second argument selects manual reset and the third the initial state: this event starts
    // signalled and its first successful wait clears it, while the manual one stays set until
    // ResetEvent.
    HANDLE automatic = CreateEventW(nullptr, 0, 1, nullptr);
    HANDLE manual = CreateEventW(nullptr, 1, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    CloseHandle(automatic);
    CloseHandle(manual);
}

TEST(Windows, UnknownOrClosedHandlesFailTheWait) {
    HANDLE s = CreateSemaphoreW(nullptr, 1, 1, nullptr);
    CloseHandle(s);
    EXPECT_EQ(CloseHandle(s), 0);
    HANDLE const handles[] = {s};
    // Even with a timeout of zero a closed handle reports WAIT_FAILED, not WAIT_TIMEOUT, so a
    // caller can tell a bad handle from an unsignalled one.
    EXPECT_EQ(WaitForMultipleObjects(1, handles, 0, 0), WAIT_FAILED);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, handles, 0, QS_ALLINPUT, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, nullptr, 0, 0), WAIT_FAILED);
    EXPECT_EQ(ReleaseSemaphore(s, 1, nullptr), 0);
}

TEST(Windows, ASignalWakesTheWaiterOfThatObject) {
    HANDLE a = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    HANDLE b = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    std::latch waiting(2);
    std::atomic<DWORD> resultA{0}, resultB{0};
    std::thread ta([&] {
        // The latch opens just before the waits begin, so a release may come first. That loses
        // nothing, because the semaphore keeps its count until a wait takes it.
        waiting.count_down();
        // With b listed first, waking through a must give index 1. As b is released only after
        // this thread is joined, its single count is left for the other waiter.
        HANDLE const handles[] = {b, a};
        resultA = WaitForMultipleObjects(2, handles, 0, bounded);
    });
    std::thread tb([&] {
        waiting.count_down();
        resultB = WaitForSingleObject(b, INFINITE);
    });
    waiting.wait();
    ReleaseSemaphore(a, 1, nullptr);
    ta.join();
    EXPECT_EQ(resultA, WAIT_OBJECT_0 + 1);
    ReleaseSemaphore(b, 1, nullptr);
    tb.join();
    EXPECT_EQ(resultB, WAIT_OBJECT_0);
    CloseHandle(a);
    CloseHandle(b);
}

TEST(Windows, MessagesFromAnotherThreadWakeTheMessageWaitAndComeInOrder) {
    DWORD const self = GetCurrentThreadId();
    HANDLE s = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    std::thread poster([&] {
        PostThreadMessageW(self, WM_USER + 1, 10, 0);
        PostThreadMessageW(self, WM_USER + 2, 20, 0);
    });
    // A result equal to the number of handles, here 1, means that a message woke the wait.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &s, bounded, QS_ALLINPUT, MWMO_INPUTAVAILABLE), 1u);
    // Once the poster has ended, both messages are in the queue for the checks below.
    poster.join();
    ReleaseSemaphore(s, 1, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &s, 0, QS_ALLINPUT, 0), WAIT_OBJECT_0)
        << "handles win over messages";
    MSG msg;
    // The filter finds the second message past the first, and PM_NOREMOVE leaves both queued for
    // the loop below.
    EXPECT_EQ(PeekMessageW(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_NOREMOVE), 1);
    EXPECT_EQ(msg.wParam, 20u);
    std::vector<UINT> taken;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) taken.push_back(msg.message);
    EXPECT_EQ(taken, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    // The earlier wait took the semaphore's only count and the loop emptied the queue, so neither
    // can end this wait.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &s, 0, QS_ALLINPUT, 0), WAIT_TIMEOUT);
    EXPECT_EQ(PostThreadMessageW(0xFFFFFFF0u, WM_USER, 0, 0), 0) << "a thread without a queue";
    CloseHandle(s);
}

TEST(Windows, QuitComesAfterTheQueuedMessagesWithItsExitCode) {
    DWORD const self = GetCurrentThreadId();
    PostThreadMessageW(self, WM_USER, 0, 0);
    PostQuitMessage(3);
    // With no handles the value for a waiting message is 0.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), 0u);
    MSG msg;
    ASSERT_EQ(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE), 1);
    EXPECT_EQ(msg.message, WM_USER);
    ASSERT_EQ(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE), 1);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE), 0);
}

TEST(Windows, DispatchCallsTheProcedureOfTheWindowOnItsOwnThread) {
    std::vector<UINT> seen;
    HWND const window = tzkhost::testing::createWindow([&](HWND, UINT m, WPARAM, LPARAM) {
        seen.push_back(m);
        return LRESULT{7};
    });
    // Joining at once makes sure that the message is queued before this thread looks for it.
    std::thread([&] { EXPECT_EQ(PostMessageW(window, WM_USER + 5, 0, 0), 1); }).join();
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 6, 0, 0);
    MSG msg;
    // The window filter takes only the message posted to the window; the thread message stays for
    // the unfiltered call further down.
    ASSERT_EQ(PeekMessageW(&msg, window, 0, 0, PM_REMOVE), 1);
    EXPECT_EQ(TranslateMessage(&msg), 0);
    // The result of the window procedure comes back through DispatchMessageW.
    EXPECT_EQ(DispatchMessageW(&msg), 7);
    ASSERT_EQ(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE), 1);
    EXPECT_EQ(DispatchMessageW(&msg), 0) << "a thread message goes to no procedure";
    EXPECT_EQ(seen, std::vector<UINT>{WM_USER + 5});
    tzkhost::testing::destroyWindow(window);
    EXPECT_EQ(PostMessageW(window, WM_USER, 0, 0), 0);
}
