/*
 * Bundles what a plugin is built from: the request, its identifier, its dequeue mode and its
 * names. Copies share the same request, which is held as a pointer to const.
 */
#include "tzk/PluginOptions.hpp"

namespace tzk {

PluginOptions::PluginOptions(boost::shared_ptr<cmddistributor::IIP const> iip, IDType id,
                             WylID wylid, WhenToDequeue dequeueMode, std::u16string name)
    : iip_(std::move(iip)),
      id_(id),
      wylid_(wylid),
      dequeueMode_(dequeueMode),
      name_(std::move(name)) {}

PluginOptions::PluginOptions(PluginOptions const& other) = default;
PluginOptions::PluginOptions(PluginOptions&& other) noexcept = default;
PluginOptions& PluginOptions::operator=(PluginOptions const& other) = default;
PluginOptions& PluginOptions::operator=(PluginOptions&& other) noexcept = default;
PluginOptions::~PluginOptions() = default;

// The reference lives only as long as these options. Copy the pointer before moving the options
// away if the request is still needed.
boost::shared_ptr<cmddistributor::IIP const> const& PluginOptions::getIIP() const {
    return iip_;
}

IDType const& PluginOptions::getID() const {
    return id_;
}

WylID PluginOptions::getWylid() const {
    return wylid_;
}

WhenToDequeue PluginOptions::getDequeueMode() const {
    return dequeueMode_;
}

std::u16string PluginOptions::getName() const {
    return name_;
}

}  // namespace tzk
