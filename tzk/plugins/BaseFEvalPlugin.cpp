// The call procedure of function-call packets.
#include <algorithm>
#include <limits>

#include <boost/numeric/conversion/converter_policies.hpp>
#include <boost/throw_exception.hpp>

#include "interpreter/Evaluation.hpp"
#include "plugins/ServerArrays.hpp"
#include "tzk/FEvalPlugin.hpp"

namespace tzk {

namespace {

constexpr size_t largestCount = static_cast<size_t>(std::numeric_limits<int32_t>::max());

void checkCount(size_t count) {
    if (count > largestCount) boost::throw_exception(boost::numeric::positive_overflow());
}

// Destroys, when it ends, the arrays of a slot vector that are left and that no workspace
// kept (scope word 0); each array once, even when it fills several slots. Never throws.
class ArrayCleanup {
  public:
    explicit ArrayCleanup(std::vector<vxArray*>& arrays) : arrays_(arrays) {}
    ~ArrayCleanup() {
        try {
            std::vector<vxArray*> doomed;
            for (vxArray* a : arrays_)
                if (a != nullptr && a->scope == 0) doomed.push_back(a);
            std::sort(doomed.begin(), doomed.end());
            doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
            for (vxArray* a : doomed) {
                if ((a->flags & vxArrayFlagShared) != 0) vxUnshareOrEmptyOthers(a);
                matrix::destroyArray(a);
            }
        } catch (...) {
        }
    }
    ArrayCleanup(ArrayCleanup const&) = delete;
    ArrayCleanup& operator=(ArrayCleanup const&) = delete;

  private:
    std::vector<vxArray*>& arrays_;
};

// The host array of a function handle, released however the call ends: a shared one loses a
// reference, an unshared one is destroyed.
struct HandleArrayRelease {
    void operator()(vxArray* handle) const noexcept {
        if (handle->refCount != 0) {
            --handle->refCount;
        } else {
            matrix::destroyArray(handle);
        }
    }
};
using HandleArray = std::unique_ptr<vxArray, HandleArrayRelease>;

// Temporary inputs that are not shared yet become shared by this thread only.
void prepareInputs(std::vector<vxArray*> const& inputs) {
    for (vxArray* a : inputs) {
        if (a == nullptr) continue;
        if ((a->flags & vxArrayFlagTemporary) != 0 && (a->flags & vxArrayFlagShared) == 0) {
            a->flags &= ~vxArrayFlagCopyOnWrite;
            a->flags |= vxArrayFlagShared | vxArrayFlagTemporary;
            a->set_data_sharing_single_threaded(true);
        }
    }
}

}  // namespace

BaseFEvalPlugin::BaseFEvalPlugin() = default;
BaseFEvalPlugin::BaseFEvalPlugin(BaseFEvalPlugin const&) = default;
BaseFEvalPlugin& BaseFEvalPlugin::operator=(BaseFEvalPlugin const&) = default;
BaseFEvalPlugin::~BaseFEvalPlugin() = default;

std::unique_ptr<cmddistributor::IIPResult> BaseFEvalPlugin::execute(inWorkSpace_tag* const ws) {
    std::vector<vxArray*> inputs = getRhs();
    ArrayCleanup const inputCleanup(inputs);
    size_t const nlhs = getNumLhsArgs();
    // Both counts are checked before the output slots are made: a huge output count is an
    // overflow, not a failed allocation.
    checkCount(inputs.size());
    checkCount(nlhs);
    std::vector<vxArray*> outputs(std::max<size_t>(nlhs, 1), nullptr);
    int const nrhs = static_cast<int>(inputs.size());
    vxArray** const prhs = inputs.empty() ? nullptr : inputs.data();
    prepareInputs(inputs);

    auto const target = getFunctionNameOrHandle();
    if (auto const* handle = boost::get<std::shared_ptr<nuvrakdata::Array>>(&target)) {
        if (!*handle) throw std::invalid_argument("the function handle of the call is empty");
        HandleArray const handleArray(detail::makeServerArrayFactory(true).createMxArray(**handle));
        vxInvokeFunctionHandle(handleArray.get(), static_cast<int>(nlhs), outputs.data(), nrhs,
                               prhs);
    } else {
        std::string const name = getFunctionName();
        inCallFcnWithTrap(static_cast<int>(nlhs), outputs.data(), nrhs, prhs, name.c_str(), false,
                          ws);
    }
    ArrayCleanup const outputCleanup(outputs);
    for (vxArray* out : outputs)
        if (out != nullptr) vxSetArrayScope(out, 0);
    if (nlhs == 0 && outputs[0] == nullptr) {
        std::vector<vxArray*> none;
        return createResult(none);
    }
    return createResult(outputs);
}

void BaseFEvalPlugin::inCallFcnWithTrap(int nlhs, vxArray** plhs, int nrhs, vxArray** prhs,
                                        char const* name, bool trap, inWorkSpace_tag* ws) const {
    inCallFcnWithTrapInDesiredWSAndPublishEvents(nlhs, plhs, nrhs, prhs, name, trap, ws);
}

}  // namespace tzk
