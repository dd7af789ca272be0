#pragma once

#include <functional>
#include <utility>

namespace foundation::core::util {

// Runs a function when it is destroyed and swallows what the function throws. An empty guard
// (no function, or one dismissed) does nothing.
class scope_guard {
  public:
    scope_guard() = default;
    explicit scope_guard(std::function<void()> f) : f_(std::move(f)) {}
    scope_guard(scope_guard const&) = delete;
    scope_guard& operator=(scope_guard const&) = delete;
    ~scope_guard() {
        if (!f_) return;
        try {
            f_();
        } catch (...) {
        }
    }

    void reset(std::function<void()> f) { f_ = std::move(f); }
    void dismiss() { f_ = nullptr; }

  private:
    std::function<void()> f_;
};

}  // namespace foundation::core::util
