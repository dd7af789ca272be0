#pragma once

#include <memory>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/threadutil/CountedMutex.hpp"

namespace nvutil::bvn {

// The virtual machine's big lock: held by the interpreter thread while packets run. The same
// object for the whole process.
TZKHOST_API std::shared_ptr<foundation::msg_svc::threadutil::CountedMutex> getBFL();

}  // namespace nvutil::bvn
