/*
 * Runs a request's native task directly, without the queue manager or the workspace argument. Both
 * the request and its task are tested before the call, so a missing one leaves the value empty,
 * while a task that throws produces no result at all.
 */
#include "plugins/PackagedTaskPlugin.hpp"

#include <boost/any.hpp>
#include <boost/ref.hpp>

#include "tzk/PluginRegistry.hpp"

namespace tzk {

PackagedTaskPlugin::~PackagedTaskPlugin() = default;

std::unique_ptr<cmddistributor::IIPResult> PackagedTaskPlugin::execute(inWorkSpace_tag* const) {
    IDType const id = getID();
    boost::any value;
    auto const& request = getIIP();
    if (request && request->getFunction()) value = request->getFunction()();
    return std::make_unique<cmddistributor::PackagedTaskResult>(id, boost::ref(value));
}

BaseTzkPlugin* createPackagedTaskPlugin(PluginOptions options, WylID const& wylid) {
    return detail::createBuiltinPlugin<PackagedTaskPlugin>(std::move(options), wylid);
}

}  // namespace tzk
