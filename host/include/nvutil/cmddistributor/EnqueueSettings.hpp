#pragma once

#include <memory>
#include <string>

#include "foundation/HostExport.hpp"

namespace nvutil::cmddistributor {

// A user identity a packet runs as.
class TZKHOST_API Impersonable {
  public:
    virtual ~Impersonable();
    virtual std::u16string getName() const = 0;
};

// Opaque data a coalescer compares to decide whether a newer packet supersedes an older one.
class TZKHOST_API CoalesceableData {
  public:
    virtual ~CoalesceableData();
};

}  // namespace nvutil::cmddistributor
