// Uses the installed library as a host would: loading it registers the built-in plugin types,
// whose factories the host then finds in the registry.
#include <cstdio>

#include "foundation/msg_svc/threadutil/ConcurrentTBBHashMap.hpp"
#include "tzk/PluginRegistry.hpp"

int main() {
    for (char const* type : {"user eval", "nonwyl internal eval", "packaged_task, no wyl"}) {
        auto const factory = tzk::getRegistry().find(type);
        if (!factory || !*factory) {
            std::printf("plugin type not registered: %s\n", type);
            return 1;
        }
    }
    std::puts("TZK package: ok");
    return 0;
}
