#pragma once

// What a module of the host that sends function calls does when it starts: it registers its
// plugin type "feval" with the queue manager, run by the library's DefaultFEvalPlugin. For tests
// and the sample host, which link the library.

#include "nvutil/ScopedFactoryRegistration.hpp"
#include "tzk/FEvalPlugin.hpp"
#include "tzk/PacketInfo.hpp"

namespace tzkhost::testing {

// Keep the registration for as long as function calls may run.
inline nvutil::ScopedFactoryRegistration registerFunctionCallComponent() {
    return tzk::PacketInfo::registerPlugin2(
        "feval",
        [](tzk::PluginOptions options, tzk::WylID const&) -> tzk::BaseTzkPlugin* {
            return new tzk::DefaultFEvalPlugin(std::move(options));
        },
        false);
}

}  // namespace tzkhost::testing
