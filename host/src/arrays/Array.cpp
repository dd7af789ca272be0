#include "arrays/Array.hpp"

#include <atomic>
#include <string>
#include <vector>

#include "arrays/ArrayCount.hpp"
#include "foundation/text/Utf.hpp"
#include "interpreter/EvalError.hpp"
#include "interpreter/Evaluation.hpp"

namespace {
std::atomic<size_t> liveArrays{0};
}

void vxArray_tag::set_data_sharing_single_threaded(bool on) {
    singleThreadedSharing_ = on;
}

namespace matrix {

vxArray* createArray(arrays::ArrayData data) {
    auto* a = new vxArray;
    a->data = std::move(data);
    liveArrays.fetch_add(1);
    return a;
}

void destroyArray(vxArray* array) {
    if (array == nullptr) return;
    delete array;
    liveArrays.fetch_sub(1);
}

}  // namespace matrix

namespace arrays::detail {
size_t liveArrayCount() {
    return liveArrays.load();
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
