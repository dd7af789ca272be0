// The sample host: plays the host around the input-queue library on one machine.
#include <cstdio>
#include <memory>

#include "nvutil/vm/VirtualMachine.hpp"
#include "tzk/Tzk.hpp"

namespace {

char const* permissionText(tzk::Tzk& tzk) {
    if (tzk.isBootstrapOnly()) return "bootstrap only";
    if (tzk.isPrewarmAndBootstrapOnly()) return "prewarm and bootstrap only";
    return "all";
}

}  // namespace

int main() {
    tzk::WylID const context(1);
    std::shared_ptr<tzk::Tzk> manager;
    {
        nvutil::vm::VirtualMachineScope vm(context, tzk::BvnID(1));
        manager = tzk::Tzk::create(context);
        std::printf("queue manager of context %u: permission \"%s\", shut down: %s\n",
                    manager->getWylID().value, permissionText(*manager),
                    manager->hasShutdown() ? "yes" : "no");
    }
    std::printf("context ended; queue manager shut down: %s\n",
                manager->hasShutdown() ? "yes" : "no");
    return 0;
}
