/*
 * Checks a lock that its owning thread may take repeatedly, each lock() needing its own unlock(),
 * and a guard that drops every level for a scope and then restores them. Helper threads play the
 * non-owner, because ownership and the count are answered for the calling thread.
 */
#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/msg_svc/threadutil/CountedMutex.hpp"
#include "nvutil/bvn/BFL.hpp"

using foundation::msg_svc::threadutil::CountedMutex;
using foundation::msg_svc::threadutil::ReleaseCountedMutexGuard;

TEST(BigLock, CountsLevelsOfItsOwner) {
    CountedMutex m;
    EXPECT_FALSE(m.isOwnedByCurrentThread());
    m.lock();
    m.lock();
    EXPECT_TRUE(m.isOwnedByCurrentThread());
    EXPECT_EQ(m.getLockCount(), 2u);
    std::thread([&] {
        EXPECT_FALSE(m.isOwnedByCurrentThread());
        // The count is the caller's own view: the owner holds two levels at this moment, yet this
        // thread reads 0.
        EXPECT_EQ(m.getLockCount(), 0u);
        EXPECT_FALSE(m.try_lock());
        EXPECT_THROW(m.unlock(), std::logic_error);
    }).join();
    m.unlock();
    EXPECT_EQ(m.getLockCount(), 1u);
    m.unlock();
    EXPECT_FALSE(m.isOwnedByCurrentThread());
    EXPECT_THROW(m.unlock(), std::logic_error);
}

TEST(BigLock, ReleaseGuardGivesUpEveryLevelAndTakesThemBack) {
    CountedMutex m;
    m.lock();
    m.lock();
    m.lock();
    std::latch released(1);
    std::latch otherDone(1);
    std::atomic<bool> otherHeld{false};
    std::thread other([&] {
        released.wait();
        m.lock();  // possible only while the owner has given every level up
        otherHeld = true;
        m.unlock();
        otherDone.count_down();
    });
    {
        ReleaseCountedMutexGuard guard(m);
        EXPECT_FALSE(m.isOwnedByCurrentThread());
        released.count_down();
        // Keeps the guard alive until the other thread has locked and unlocked; otherwise the
        // guard could retake the mutex first and otherHeld might still be false below.
        otherDone.wait();
    }
    EXPECT_TRUE(otherHeld);
    EXPECT_EQ(m.getLockCount(), 3u);
    other.join();
    m.unlock();
    m.unlock();
    m.unlock();
}

TEST(BigLock, ReleaseGuardOfAThreadThatHoldsNothingDoesNothing) {
    CountedMutex m;
    { ReleaseCountedMutexGuard guard(m); }
    EXPECT_EQ(m.getLockCount(), 0u);
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}

TEST(BigLock, TheVirtualMachineHasOne) {
    EXPECT_EQ(nvutil::bvn::getBFL(), nvutil::bvn::getBFL());
    ASSERT_TRUE(nvutil::bvn::getBFL());
}
