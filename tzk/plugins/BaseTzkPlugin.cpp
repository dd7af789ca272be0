/*
 * Gives plugins their default behaviour and provides a plugin that hands its work to another one.
 * The defaults do nothing before or after a run and offer no further commands, so a derived plugin
 * overrides just what it needs. The delegating plugin obtains its inner plugin by name from the
 * registry when it is constructed, then forwards identity, execution and result creation to it.
 */
#include "tzk/BaseTzkPlugin.hpp"

#include <stdexcept>

#include "tzk/PluginRegistry.hpp"

namespace tzk {

BaseTzkPlugin::BaseTzkPlugin() = default;

BaseTzkPlugin::~BaseTzkPlugin() = default;

// The match is exact and depends on the packet's type, not on the C++ class; a plugin without a
// packet matches nothing.
bool BaseTzkPlugin::isInstanceOf(std::string const& pluginType) const {
    boost::shared_ptr<cmddistributor::IIP const> const iip = getBaseIIP();
    return iip && iip->getPluginType() == pluginType;
}

std::unique_ptr<cmddistributor::IIPResult> BaseTzkPlugin::createResult(
    boost::optional<cmddistributor::RuntimeException> const& error) const {
    return std::make_unique<cmddistributor::IIPResult>(getID(), error);
}

void BaseTzkPlugin::processQFileError() {}

Tolvarind::lxe::EvalSource BaseTzkPlugin::getEvalSource() const {
    // Evaluation on behalf of a queued request.
    return static_cast<Tolvarind::lxe::EvalSource>(5);
}

void BaseTzkPlugin::pre() {}

void BaseTzkPlugin::post() {}

bool BaseTzkPlugin::hasMoreCmds() const {
    return false;
}

std::u16string BaseTzkPlugin::getNextCommand() {
    return {};
}

namespace detail {
void takePacketContext(cmddistributor::FEvalIIP const& iip, WylID wylid) {
    iip.setDeleters(wylid);
}
}  // namespace detail

// These explicit instantiations emit the template's members for the three packet types in this
// translation unit.
template class TzkPlugin<cmddistributor::EvalIIP>;
template class TzkPlugin<cmddistributor::FEvalIIP>;
template class TzkPlugin<cmddistributor::PackagedTaskIIP>;

// An unknown name throws instead of returning null, so callers can use the result without a check.
std::unique_ptr<BaseTzkPlugin> createPluginByName(PluginOptions options,
                                                  std::string const& pluginType) {
    // Bare plugins are looked up for no particular context.
    std::unique_ptr<BaseTzkPlugin> plugin =
        createRegisteredPlugin(pluginType, options, WylID(0xFFFFFFFFu));
    if (!plugin) throw std::logic_error(pluginType + " is not a registered tzk plugin name.");
    return plugin;
}

// Builds options from the packet alone, with a default ID, an undefined WylID and empty text, then
// leaves the lookup to the other constructor.
DelegateToAnotherTzkPlugin::DelegateToAnotherTzkPlugin(
    boost::shared_ptr<cmddistributor::IIP const> const& iip, std::string const& name)
    : DelegateToAnotherTzkPlugin(PluginOptions(iip, IDType(), nvutil::contextmgr::UndefinedWylID,
                                               WhenToDequeue::DEQUEUE_AT_PPE, std::u16string()),
                                 name) {}

// If the lookup throws, construction fails, so a finished delegate starts with a non-null inner_;
// the forwarding methods rely on that and do not test it.
DelegateToAnotherTzkPlugin::DelegateToAnotherTzkPlugin(PluginOptions options,
                                                       std::string const& name)
    : inner_(createPluginByName(std::move(options), name)), name_(name) {}

DelegateToAnotherTzkPlugin::~DelegateToAnotherTzkPlugin() = default;

bool DelegateToAnotherTzkPlugin::isInstanceOf(std::string const& pluginType) const {
    // The registered name may differ from the packet's plugin type, so both count: a delegate made
    // as "A" whose inner plugin answers to "B" is an instance of either.
    return pluginType == name_ || inner_->isInstanceOf(pluginType);
}

boost::shared_ptr<cmddistributor::IIP const> DelegateToAnotherTzkPlugin::getBaseIIP() const {
    return inner_->getBaseIIP();
}

IDType const& DelegateToAnotherTzkPlugin::getID() const {
    return inner_->getID();
}

std::unique_ptr<cmddistributor::IIPResult> DelegateToAnotherTzkPlugin::execute(
    inWorkSpace_tag* const ws) {
    return inner_->execute(ws);
}

std::unique_ptr<cmddistributor::IIPResult> DelegateToAnotherTzkPlugin::createResult(
    boost::optional<cmddistributor::RuntimeException> const& error) const {
    // The inner plugin builds the result, so any result type of its own is kept.
    return inner_->createResult(error);
}

void DelegateToAnotherTzkPlugin::processQFileError() {
    inner_->processQFileError();
}

}  // namespace tzk
