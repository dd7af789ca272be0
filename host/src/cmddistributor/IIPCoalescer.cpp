/*
 * Defines the coalescer's defaulted destructor outside its class body.
 */
#include "nvutil/cmddistributor/IIPCoalescer.hpp"

namespace nvutil::cmddistributor {

IIPCoalescer::~IIPCoalescer() = default;

}  // namespace nvutil::cmddistributor
