/*
 * Keeps one error mode for the whole process, initially 1, shared by all threads.
 */
#include "arrays/ErrorMode.hpp"

#include <atomic>

namespace matrix {
namespace {
std::atomic<int> errorMode{1};
}

int getErrorMode() {
    return errorMode.load();
}

int setErrorMode(int mode) {
    return errorMode.exchange(mode);
}

// Stores the given mode when it ends; it does not read the current one.
arraylist_alloclist_errormode_guard::arraylist_alloclist_errormode_guard(int mode) : saved_(mode) {}

arraylist_alloclist_errormode_guard::~arraylist_alloclist_errormode_guard() {
    errorMode.store(saved_);
}

}  // namespace matrix
