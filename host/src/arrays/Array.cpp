#include "arrays/Array.hpp"

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "arrays/ArrayCount.hpp"
#include "foundation/text/Utf.hpp"
#include "interpreter/EvalError.hpp"
#include "interpreter/Evaluation.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace {

// The registry of live arrays: what createArray made and destroyArray has not destroyed yet. A
// destroyArray of an array that is not live (destroyed already, or never made here) is counted
// and recorded instead of freeing memory twice.
struct LiveArrays {
    std::mutex mutex;
    std::unordered_set<vxArray const*> arrays;  // guarded by mutex
    size_t unknownDestroys = 0;                 // guarded by mutex
};

LiveArrays& live() {
    static LiveArrays* l = new LiveArrays;
    return *l;
}

// The live arrays are real memory and stay; the count of bad destroys starts again.
tzkhost::testing::ResetRegistration const resetUnknownDestroys([] {
    std::lock_guard lock(live().mutex);
    live().unknownDestroys = 0;
});

}  // namespace

void vxArray_tag::set_data_sharing_single_threaded(bool on) {
    singleThreadedSharing_ = on;
}

namespace matrix {

vxArray* createArray(arrays::ArrayData data) {
    auto* a = new vxArray;
    a->data = std::move(data);
    std::lock_guard lock(live().mutex);
    live().arrays.insert(a);
    return a;
}

void destroyArray(vxArray* array) {
    if (array == nullptr) return;
    {
        std::lock_guard lock(live().mutex);
        if (live().arrays.erase(array) == 0) {
            ++live().unknownDestroys;
            tzkhost::testing::Journal::append("arrays destroy of an array that is not live");
            return;
        }
    }
    delete array;
}

}  // namespace matrix

namespace arrays::detail {
size_t liveArrayCount() {
    std::lock_guard lock(live().mutex);
    return live().arrays.size();
}

size_t unknownDestroyCount() {
    std::lock_guard lock(live().mutex);
    return live().unknownDestroys;
}

bool isLive(vxArray const* array) {
    std::lock_guard lock(live().mutex);
    return live().arrays.count(array) != 0;
}
}  // namespace arrays::detail

void vxSetArrayScope(vxArray* array, uint32_t scope) {
    if (array != nullptr) array->scope = scope;
}

void vxUnshareOrEmptyOthers(vxArray* array) {
    if (array != nullptr) array->flags &= ~vxArrayFlagShared;
}

void vxInvokeFunctionHandle(vxArray* handle, int nlhs, vxArray** plhs, int nrhs, vxArray** prhs) {
    if (handle == nullptr || handle->data.kind != arrays::ArrayKind::FunctionHandle) {
        interpreter::throwEvalError("interpreter:notAFunctionHandle",
                                    u"The array is not a function handle.");
    }
    std::string name = foundation::text::utf16ToUtf8(handle->data.text);
    inCallFcnWithTrapInDesiredWSAndPublishEvents(nlhs, plhs, nrhs, prhs, name.c_str(), false,
                                                 nullptr);
}
