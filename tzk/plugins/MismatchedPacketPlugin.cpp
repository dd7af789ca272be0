#include "plugins/MismatchedPacketPlugin.hpp"

#include <stdexcept>
#include <string>
#include <typeinfo>

#include "foundation/diag/Demangle.hpp"

namespace tzk::detail {

namespace {

class MismatchedPacketPlugin final : public BaseTzkPlugin {
  public:
    MismatchedPacketPlugin(boost::shared_ptr<cmddistributor::IIP const> iip, IDType const& id)
        : iip_(std::move(iip)), id_(id) {}

    boost::shared_ptr<cmddistributor::IIP const> getBaseIIP() const override { return iip_; }
    IDType const& getID() const override { return id_; }
    std::unique_ptr<cmddistributor::IIPResult> execute(inWorkSpace_tag* const) override {
        cmddistributor::IIP const& iip = *iip_;
        throw std::invalid_argument("a packet of kind " +
                                    fl::diag::demangle_typeid_name(typeid(iip).name(), true) +
                                    " cannot run as plugin type \"" + iip.getPluginType() + "\"");
    }

  private:
    boost::shared_ptr<cmddistributor::IIP const> iip_;  // never empty
    IDType id_;
};

}  // namespace

bool runsItsPacket(BaseTzkPlugin const& plugin,
                   boost::shared_ptr<cmddistributor::IIP const> const& iip) {
    return !iip || plugin.getBaseIIP();
}

std::unique_ptr<BaseTzkPlugin> makeMismatchedPacketPlugin(
    boost::shared_ptr<cmddistributor::IIP const> iip, IDType const& id) {
    return std::make_unique<MismatchedPacketPlugin>(std::move(iip), id);
}

}  // namespace tzk::detail
