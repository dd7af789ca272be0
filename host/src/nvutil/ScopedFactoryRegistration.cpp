#include "nvutil/ScopedFactoryRegistration.hpp"

namespace nvutil {

ScopedFactoryRegistration::Impl::Impl(boost::weak_ptr<void> alive, boost::function0<void> undo,
                                      bool undoOnRelease)
    : alive_(std::move(alive)), undo_(std::move(undo)), undoOnRelease_(undoOnRelease) {}

ScopedFactoryRegistration::Impl::~Impl() {
    // A registrar that is gone (its library unloaded) has nothing left to undo.
    if (!undoOnRelease_ || !undo_ || alive_.expired()) return;
    try {
        undo_();
    } catch (...) {
    }
}

}  // namespace nvutil
