#include "nvutil/cmddistributor/IIPTypes.hpp"

#include <algorithm>
#include <stdexcept>

#include <boost/make_shared.hpp>
#include <boost/thread/future.hpp>

#include "arrays/Array.hpp"
#include "fl/i18n/MessageCatalog.hpp"
#include "foundation/diag/Demangle.hpp"
#include "foundation/text/Utf.hpp"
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
    tzkhost::testing::Journal::append(
        [this] { return "iip postProcess " + fl::i18n::to_string(command_); });
}

namespace {

// The function's name, or "function handle".
std::u16string sourceOf(FEvalIIP::Target const& target) {
    if (auto const* name = boost::get<std::string>(&target)) {
        return foundation::text::utf8ToUtf16(*name);
    }
    return u"function handle";
}

}  // namespace

FEvalIIP::FEvalIIP(Call call, TzkStreamID stream, std::string pluginType)
    : call_(std::move(call)),
      stream_(stream),
      pluginType_(std::move(pluginType)),
      source_(sourceOf(call_.target)) {}

// The name becomes UTF-8 here, the form getFunctionName() returns; getIIPSource() converts it back
// to UTF-16.
FEvalIIP::FEvalIIP(std::u16string function, size_t nlhs, TzkStreamID stream, std::string pluginType)
    : FEvalIIP(Call{foundation::text::utf16ToUtf8(function), nlhs, {}}, stream,
               std::move(pluginType)) {}

FEvalIIP::~FEvalIIP() {
    if (inputsTaken_.load()) return;
    auto const* inputs = boost::get<std::vector<vxArray const*>>(&call_.inputs);
    if (inputs == nullptr) return;
    std::vector<vxArray*> doomed;
    for (vxArray const* a : *inputs)
        if (a != nullptr && a->scope == 0) doomed.push_back(const_cast<vxArray*>(a));
    std::sort(doomed.begin(), doomed.end());
    doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
    for (vxArray* a : doomed) matrix::destroyArray(a);
}

FEvalIIP::Inputs FEvalIIP::getInputArguments() const {
    inputsTaken_ = true;
    return call_.inputs;
}

// Empty for a function handle, where getIIPSource() gives a fixed text instead.
std::string FEvalIIP::getFunctionName() const {
    auto const* name = boost::get<std::string>(&call_.target);
    return name ? *name : std::string();
}

// Takes over the arrays: the data of each is copied out, the array destroyed and its slot set to
// null, so the caller cannot free it again. Null slots are skipped: array, null, array gives two
// values.
std::unique_ptr<FEvalResult> FEvalIIP::createResult(IDType const& id,
                                                    std::vector<vxArray*>& outputs) const {
    std::vector<arrays::ArrayData> values;
    for (vxArray*& slot : outputs) {
        if (slot == nullptr) continue;
        values.push_back(slot->data);
        matrix::destroyArray(std::exchange(slot, nullptr));
    }
    return std::make_unique<FEvalResult>(id, std::move(values));
}

std::unique_ptr<FEvalResult> FEvalIIP::createResult(
    IDType const& id, std::vector<nuvrakdata::Array>&& outputs) const {
    return std::make_unique<FEvalResult>(id, std::move(outputs));
}

namespace {
char const defaultPackagedTaskType[] = "packaged_task, no wyl";
char16_t const defaultPackagedTaskSource[] = u"packaged task";
}  // namespace

PackagedTaskIIP::PackagedTaskIIP(Function&& f) : function_(std::move(f)), stream_(TzkStreamID{0}) {}

PackagedTaskIIP::PackagedTaskIIP(Function f, std::string pluginType, TzkStreamID stream,
                                 std::u16string source)
    : function_(std::move(f)),
      pluginType_(std::move(pluginType)),
      stream_(stream),
      source_(std::move(source)) {}

PackagedTaskIIP::PackagedTaskIIP(boost::function<void()> work, Sink outputSink, Sink errorSink,
                                 std::string pluginType, std::string const& label)
    : pluginType_(std::move(pluginType)),
      stream_(TZK_STREAM_NONE),
      source_(foundation::text::utf8ToUtf16(label)) {
    // Refused at once, since an empty function would otherwise throw only when the packet runs.
    if (work.empty()) throw std::invalid_argument("func cannot be empty.");
    // The request's sinks are the packet's own: its output goes where the request says.
    setSinks(std::move(outputSink), std::move(errorSink));
    // The type name has to be read before work is moved away on the next line.
    workTypeName_ = fl::diag::demangle_typeid_name(work.target_type().name(), true);
    function_ = createFunc(std::move(work));
}

std::string const& PackagedTaskIIP::getPluginType() const {
    static std::string const defaultType(defaultPackagedTaskType);
    return pluginType_ ? *pluginType_ : defaultType;
}

std::u16string const& PackagedTaskIIP::getIIPSource() const {
    static std::u16string const defaultSource(defaultPackagedTaskSource);
    return source_ ? *source_ : defaultSource;
}

boost::shared_ptr<PackagedTaskIIP const> PackagedTaskIIP::make(Function&& f) {
    return boost::make_shared<PackagedTaskIIP const>(std::move(f));
}

boost::shared_ptr<PackagedTaskIIP const> PackagedTaskIIP::make(Function&& f,
                                                               std::string pluginType) {
    return boost::make_shared<PackagedTaskIIP const>(std::move(f), std::move(pluginType));
}

// The future is already complete when the function returns, since work runs before the promise is
// set. It sits in a shared_ptr because boost::any needs a copyable value and boost::future only
// moves. If work throws, the exception leaves the function and no future is handed out.
std::function<boost::any()> PackagedTaskIIP::createFunc(boost::function<void()> work) {
    return [work = std::move(work)]() -> boost::any {
        boost::promise<void> done;
        work();
        done.set_value();
        return boost::any(boost::make_shared<boost::future<void>>(done.get_future()));
    };
}

IIPResult::~IIPResult() = default;

}  // namespace nvutil::cmddistributor

#include "nvutil/cmddistributor/IIPReply.hpp"

namespace nvutil::cmddistributor {

IIP::EventMgrBypass::~EventMgrBypass() = default;

IIPReply::IIPReply(std::unique_ptr<IIPResult> result)
    : Reply(false, nullptr, "IIPReply result"), result_(std::move(result)) {}

IIPReply::IIPReply(boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const> event)
    : Reply(false, boost::static_pointer_cast<void const>(event), "IIPReply event"),
      event_(std::move(event)) {}

boost::shared_ptr<IIPResult const> IIPReply::getResult() const {
    if (!result_) return nullptr;
    return boost::shared_ptr<IIPResult const>(shared_from_this(), result_.get());
}

boost::shared_ptr<void const> IIPReply::payload() const {
    if (!result_) return Reply::payload();
    return boost::shared_ptr<void const>(shared_from_this(), result_.get());
}

IIPReply::~IIPReply() = default;

}  // namespace nvutil::cmddistributor
