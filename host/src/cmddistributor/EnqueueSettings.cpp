/*
 * Defines two defaulted destructors outside their class bodies.
 */
#include "nvutil/cmddistributor/EnqueueSettings.hpp"

namespace nvutil::cmddistributor {

Impersonable::~Impersonable() = default;
CoalesceableData::~CoalesceableData() = default;

}  // namespace nvutil::cmddistributor
