/*
 * Names the calling thread, keeping the full name per thread and giving the system a shortened
 * one.
 */
#include "foundation/core/diag/ThreadName.hpp"

#include <pthread.h>

namespace foundation::core::diag {

namespace {
thread_local std::string currentName;
}  // namespace

void setCurrentThreadName(char const* name) {
    currentName = name != nullptr ? name : "";
    // Linux allows 16 bytes including the terminating zero and refuses a longer name outright.
    std::string const kept = currentName.substr(0, 15);
    pthread_setname_np(pthread_self(), kept.c_str());
}

std::string getCurrentThreadName() {
    return currentName;
}

}  // namespace foundation::core::diag
