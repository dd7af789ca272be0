#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <variant>

#include <boost/exception_ptr.hpp>
#include <boost/thread/future.hpp>

#include "foundation/HostExport.hpp"
#include "foundation/core/diag/Terminate.hpp"
#include "nvutil/cmddistributor/CmdRequest.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"

namespace nvutil::cmddistributor {

// What the command distributor fulfils when a submitted request is answered. A result or error
// that arrives before the delegate is ready waits until it becomes ready.
class TZKHOST_API PromiseDelegate {
  public:
    virtual ~PromiseDelegate();
    // The request's result; null is a broken invariant.
    virtual void setResult(std::unique_ptr<IIPResult> result) = 0;
    // The request failed without a result (it could not be delivered, or was discarded).
    virtual void setError(std::exception_ptr error) = 0;
    // Whether the promise holds its value or error.
    virtual bool isPromiseDone() const = 0;
    // Delivers what arrived early; later answers are applied at once.
    virtual void becomeReady() = 0;
};

// The error in the form a boost promise keeps: the host's own errors and the standard ones keep
// their type (the host throws its errors through boost::enable_current_exception).
inline boost::exception_ptr toPromiseError(std::exception_ptr const& error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return boost::current_exception();
    }
}

template <class Result>
class PromiseDelegateT;

// Threads: the distributor may answer on any thread; every operation takes mutex_, which orders
// answers with becoming ready. Only the first answer reaches the promise.
template <>
class PromiseDelegateT<void> final : public PromiseDelegate {
  public:
    using Extractor = void (*)(IIPResult&);

    explicit PromiseDelegateT(Extractor extractor = &CmdRequestTraits<CmdRequest>::extractResult)
        : extractor_(extractor) {}

    // The future of the promise; once only.
    boost::future<void> getFuture() { return promise_.get_future(); }

    void setResult(std::unique_ptr<IIPResult> result) override {
        answer(Pending(std::move(result)));
    }

    void setError(std::exception_ptr error) override { answer(Pending(std::move(error))); }

    bool isPromiseDone() const override {
        std::lock_guard lock(mutex_);
        return done_;
    }

    void becomeReady() override {
        std::lock_guard lock(mutex_);
        if (ready_) return;
        ready_ = true;
        applyLocked(std::exchange(pending_, Pending()));
    }

    // Fulfils the promise from a result: the extractor raises the result's error, which the
    // promise then holds. A missing result is a broken invariant; when the process goes on, the
    // promise holds a std::logic_error rather than nothing.
    static void setPromiseValue(boost::promise<void>& promise, Extractor extractor,
                                std::unique_ptr<IIPResult> result) {
        if (!result) {
            if (fl_diag_terminate()) {
                foundation::core::diag::terminate("result", "PromiseDelegate", 235,
                                                  __PRETTY_FUNCTION__);
            }
            promise.set_exception(boost::copy_exception(
                std::logic_error("the request was answered without a result")));
            return;
        }
        try {
            extractor(*result);
            promise.set_value();
        } catch (...) {
            promise.set_exception(boost::current_exception());
        }
    }

  private:
    using Pending = std::variant<std::monostate, std::unique_ptr<IIPResult>, std::exception_ptr>;

    // An early answer waits (the first one only); a later one is applied at once.
    void answer(Pending answer) {
        std::lock_guard lock(mutex_);
        if (ready_) {
            applyLocked(std::move(answer));
        } else if (std::holds_alternative<std::monostate>(pending_)) {
            pending_ = std::move(answer);
        }
    }

    // Only the first answer reaches the promise. Caller holds mutex_.
    void applyLocked(Pending answer) {
        if (done_ || std::holds_alternative<std::monostate>(answer)) return;
        done_ = true;
        if (auto* result = std::get_if<std::unique_ptr<IIPResult>>(&answer)) {
            setPromiseValue(promise_, extractor_, std::move(*result));
        } else {
            promise_.set_exception(toPromiseError(std::get<std::exception_ptr>(answer)));
        }
    }

    mutable std::mutex mutex_;
    Pending pending_;               // guarded by mutex_
    bool ready_ = false;            // guarded by mutex_
    bool done_ = false;             // guarded by mutex_
    boost::promise<void> promise_;  // guarded by mutex_ (its future is handed out once)
    Extractor const extractor_;     // fixed at construction
};

}  // namespace nvutil::cmddistributor
