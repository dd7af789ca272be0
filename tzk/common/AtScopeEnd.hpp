#pragma once

#include <utility>

namespace tzk::detail {

// Runs a function when the scope ends, however it ends; what the function throws is dropped,
// so that it never replaces the exception that is leaving the scope.
template <class F>
class AtScopeEnd {
  public:
    explicit AtScopeEnd(F f) : f_(std::move(f)) {}
    ~AtScopeEnd() {
        try {
            f_();
        } catch (...) {
        }
    }
    AtScopeEnd(AtScopeEnd const&) = delete;
    AtScopeEnd& operator=(AtScopeEnd const&) = delete;

  private:
    F f_;
};

}  // namespace tzk::detail
