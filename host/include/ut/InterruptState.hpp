#pragma once

#include <atomic>
#include <memory>

#include "foundation/HostExport.hpp"

// Interrupt state of the interpreter: whether an interrupt (Ctrl-C) is pending and whether
// the last one was handled.
struct TZKHOST_API InterruptStateData {
    std::atomic<bool> pending{false};
    std::atomic<bool> handled{false};
};

// The process's interrupt state; the same object on every call until reset.
TZKHOST_API std::shared_ptr<InterruptStateData> utGetInterruptStateData();

// Asks the interpreter to come round for input soon, without serving the request itself (a
// deferred flush is waiting). Records "interpreter requestLineNoService".
TZKHOST_API void inRequestLineNoService(std::shared_ptr<InterruptStateData> const& state);
