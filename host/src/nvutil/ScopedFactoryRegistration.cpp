#include "nvutil/ScopedFactoryRegistration.hpp"

namespace nvutil {

ScopedFactoryRegistration::Impl::Impl(boost::weak_ptr<void> alive, boost::function0<void> undo,
                                      bool undoOnRelease)
    : alive_(std::move(alive)), undo_(std::move(undo)), undoOnRelease_(undoOnRelease) {}

ScopedFactoryRegistration::Impl::~Impl() {
    if (!undoOnRelease_ || !undo_) return;
    // A registrar that is gone (its library unloaded) has nothing left to undo; one that is
    // still there stays so while the undo runs.
    boost::shared_ptr<void> const alive = alive_.lock();
    if (!alive) return;
    try {
        undo_();
    } catch (...) {
    }
}

}  // namespace nvutil
