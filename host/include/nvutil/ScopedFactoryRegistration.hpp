#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "foundation/HostExport.hpp"

namespace nvutil {

// A registration that a module made with another one (a factory under a name). Giving up the
// last copy runs the registrar's undo operation, as long as the registrar is still alive.
class TZKHOST_API ScopedFactoryRegistration {
  public:
    class TZKHOST_API Impl {
      public:
        // alive: expires when the registrar is gone; undo: what giving up the registration does;
        // undoOnRelease: whether releasing the last copy runs undo.
        Impl(boost::weak_ptr<void> alive, boost::function0<void> undo, bool undoOnRelease);
        ~Impl();
        Impl(Impl const&) = delete;
        Impl& operator=(Impl const&) = delete;

      private:
        boost::weak_ptr<void> alive_;
        boost::function0<void> undo_;
        bool undoOnRelease_;
    };

    // An empty registration: gives up nothing.
    ScopedFactoryRegistration() = default;
    explicit ScopedFactoryRegistration(boost::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

    // Gives up this copy now.
    void reset() { impl_.reset(); }
    explicit operator bool() const { return static_cast<bool>(impl_); }

  private:
    boost::shared_ptr<Impl> impl_;
};

}  // namespace nvutil
