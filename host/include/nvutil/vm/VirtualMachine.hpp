#pragma once

#include <memory>

#include "foundation/HostExport.hpp"
#include "nvutil/contextmgr/WylID.hpp"

namespace nvutil::vm {

class VirtualMachine;

// Makes a virtual machine current on the calling thread for the guard's lifetime. The
// constructor from identifiers makes a new virtual machine and ends it when the guard goes:
// its per-context storage then runs the deleters of its entries, newest first. The
// constructor from an existing machine only enters it; the machine ends when its last owner
// lets go.
class TZKHOST_API VirtualMachineScope {
  public:
    VirtualMachineScope(contextmgr::WylID wylid, contextmgr::BvnID bvn);
    explicit VirtualMachineScope(std::shared_ptr<VirtualMachine> vm);
    ~VirtualMachineScope();
    VirtualMachineScope(VirtualMachineScope const&) = delete;
    VirtualMachineScope& operator=(VirtualMachineScope const&) = delete;

    std::shared_ptr<VirtualMachine> const& machine() const { return vm_; }

  private:
    std::shared_ptr<VirtualMachine> vm_;
    VirtualMachine* previous_;
};

// Makes a virtual machine that threads can enter with VirtualMachineScope.
TZKHOST_API std::shared_ptr<VirtualMachine> makeVirtualMachine(contextmgr::WylID wylid,
                                                               contextmgr::BvnID bvn);

// The runtime context of a machine.
TZKHOST_API contextmgr::WylID wylidOf(VirtualMachine const& vm);

// The machine current on this thread, null when none.
TZKHOST_API VirtualMachine* currentVirtualMachine();

}  // namespace nvutil::vm
