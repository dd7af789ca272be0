#pragma once

// The function that a host's prompt evaluates command lines through: here, as the bottom function
// of the evaluation stack does, with the plugin of the running line.

#include <memory>
#include <stdexcept>
#include <string>

#include <boost/pointer_cast.hpp>

#include "queue/DefaultTzk.hpp"
#include "tzk/DefaultPacketInfo.hpp"
#include "tzk/InternalEvalPlugin.hpp"

namespace tzktest {

inline tzk::InterpreterEvalFunction promptFunction(std::shared_ptr<tzk::DefaultTzk> const& tzk) {
    tzk::EvalFunction const bottom = tzk->getEvalFunction();
    return [bottom, tzk](std::u16string const& text, inWorkSpace_tag* const ws) {
        auto const packet =
            boost::dynamic_pointer_cast<tzk::DefaultPacketInfo>(tzk->getActivePacket());
        auto const plugin = boost::dynamic_pointer_cast<tzk::InternalEvalPlugin>(
            packet ? packet->getPlugin() : nullptr);
        if (!plugin) throw std::logic_error("no command line is running");
        return bottom(*plugin, text, ws);
    };
}

}  // namespace tzktest
