#include "nvutil/cmddistributor/IIPTypes.hpp"

#include <boost/make_shared.hpp>

#include "fl/i18n/MessageCatalog.hpp"
#include "interpreter/Workspace.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace nvutil::cmddistributor {

EvalIIP::EvalIIP(std::u16string command, TzkStreamID stream, std::string pluginType)
    : command_(std::move(command)), stream_(stream), pluginType_(std::move(pluginType)) {}

EvalIIP::EvalIIP(std::u16string command, int32_t codeType,
                 boost::shared_ptr<ICustomWorkspace> externalWorkspace, TzkStreamID stream,
                 std::string pluginType)
    : command_(std::move(command)),
      stream_(stream),
      pluginType_(std::move(pluginType)),
      codeType_(codeType),
      externalWorkspace_(std::move(externalWorkspace)) {}

void EvalIIP::postProcess() const {
    tzkhost::testing::Journal::append("iip postProcess " + fl::i18n::to_string(command_));
}

FEvalIIP::FEvalIIP(std::u16string function, size_t outputCount, TzkStreamID stream,
                   std::string pluginType)
    : function_(std::move(function)),
      outputCount_(outputCount),
      stream_(stream),
      pluginType_(std::move(pluginType)) {}

PackagedTaskIIP::PackagedTaskIIP(Function f, std::string pluginType, TzkStreamID stream,
                                 std::u16string source)
    : function_(std::move(f)),
      pluginType_(std::move(pluginType)),
      stream_(stream),
      source_(std::move(source)) {}

boost::shared_ptr<PackagedTaskIIP const> PackagedTaskIIP::createFunc(Function f,
                                                                     std::string pluginType) {
    return boost::make_shared<PackagedTaskIIP const>(std::move(f), std::move(pluginType));
}

IIPResult::~IIPResult() = default;

}  // namespace nvutil::cmddistributor

#include "nvutil/cmddistributor/IIPReply.hpp"

namespace nvutil::cmddistributor {

IIP::EventMgrBypass::~EventMgrBypass() = default;

namespace {
boost::shared_ptr<IIPResult const> share(std::unique_ptr<IIPResult> result) {
    return boost::shared_ptr<IIPResult const>(result.release());
}
}  // namespace

IIPReply::IIPReply(std::unique_ptr<IIPResult> result) : IIPReply(share(std::move(result))) {}

IIPReply::IIPReply(boost::shared_ptr<IIPResult const> result)
    : Reply(false, boost::static_pointer_cast<void const>(result), "IIPReply result"),
      result_(std::move(result)) {}

IIPReply::IIPReply(boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const> event)
    : Reply(false, boost::static_pointer_cast<void const>(event), "IIPReply event"),
      event_(std::move(event)) {}

IIPReply::~IIPReply() = default;

}  // namespace nvutil::cmddistributor
