#pragma once

#include <pthread.h>

#include <system_error>

namespace foundation::msg_svc::threadutil {

// A reader-writer lock that prefers readers: an exclusive request that waits never holds back
// shared ones, so a thread that already holds shared ownership can take it again while a writer
// waits. Shared ownership costs one atomic operation on the lock's word when nobody writes.
// Meets the standard's SharedMutex requirements (std::shared_lock, std::unique_lock).
//
// Threads: every operation may be called from any thread; unlock only by a holder.
class ReaderPreferringMutex {
  public:
    ReaderPreferringMutex() {
        pthread_rwlockattr_t attributes;
        pthread_rwlockattr_init(&attributes);
        pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_READER_NP);
        int const rc = pthread_rwlock_init(&lock_, &attributes);
        pthread_rwlockattr_destroy(&attributes);
        check(rc, "pthread_rwlock_init");
    }
    ~ReaderPreferringMutex() { pthread_rwlock_destroy(&lock_); }
    ReaderPreferringMutex(ReaderPreferringMutex const&) = delete;
    ReaderPreferringMutex& operator=(ReaderPreferringMutex const&) = delete;

    void lock() { check(pthread_rwlock_wrlock(&lock_), "pthread_rwlock_wrlock"); }
    bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
    void unlock() { pthread_rwlock_unlock(&lock_); }

    void lock_shared() { check(pthread_rwlock_rdlock(&lock_), "pthread_rwlock_rdlock"); }
    bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
    void unlock_shared() { pthread_rwlock_unlock(&lock_); }

  private:
    static void check(int rc, char const* what) {
        if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
    }

    pthread_rwlock_t lock_;
};

}  // namespace foundation::msg_svc::threadutil
