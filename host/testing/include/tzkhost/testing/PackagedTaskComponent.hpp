#pragma once

// What the host's other component does when it starts: it registers the plugin type
// "packaged_task", which runs the packets of requests submitted through the command distributor
// (the library's deferred flushes and message pumps), with the library's packaged-task plugin.
// For tests and the sample host, which link the library.

#include "tzk/PacketInfo.hpp"
#include "tzk/PluginRegistry.hpp"

namespace tzkhost::testing {

// Keep the registration for as long as such requests may run.
inline nvutil::ScopedFactoryRegistration registerPackagedTaskComponent() {
    return tzk::PacketInfo::registerPlugin2("packaged_task", &tzk::createPackagedTaskPlugin, false);
}

}  // namespace tzkhost::testing
