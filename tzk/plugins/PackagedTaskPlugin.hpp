#pragma once

#include <memory>

#include "tzk/BaseTzkPlugin.hpp"
#include "tzk/PluginOptions.hpp"

namespace tzk {

// The plugin of "packaged_task, no wyl": calls the native task of a PackagedTaskIIP on the
// interpreter thread and returns its value in a PackagedTaskResult. A packet of another type or
// with an empty task completes with an empty value (a packet object never runs one for a packet
// of another type: it gets the plugin that answers the mismatch, MismatchedPacketPlugin.hpp).
// An exception of the task leaves execute.
class PackagedTaskPlugin : public TzkPlugin<cmddistributor::PackagedTaskIIP> {
  public:
    // The options are only read.
    explicit PackagedTaskPlugin(PluginOptions const& options)
        : TzkPlugin<cmddistributor::PackagedTaskIIP>(options) {}
    ~PackagedTaskPlugin() override;

    std::unique_ptr<cmddistributor::IIPResult> execute(inWorkSpace_tag* const ws) override;
};

}  // namespace tzk
