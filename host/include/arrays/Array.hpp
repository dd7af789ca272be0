#pragma once

#include <cstdint>
#include <string>

#include "arrays/ArrayData.hpp"
#include "foundation/HostExport.hpp"

// A host array: its data and three host words. The flag word's bits belong to the host (the
// library sets and tests bits 1, 6 and 13); the scope word is 0 while the array belongs to no
// workspace variable; the reference count is used by function-handle arrays.
struct TZKHOST_API vxArray_tag {
    arrays::ArrayData data;
    uint32_t flags = 0;
    uint32_t scope = 0;
    uint32_t refCount = 0;

    // Marks the array's data as shared by one thread only (or not).
    void set_data_sharing_single_threaded(bool on);
    bool is_data_sharing_single_threaded() const { return singleThreadedSharing_; }

  private:
    bool singleThreadedSharing_ = false;
};

using vxArray = vxArray_tag;

// Flag bits of the host word that the stand-in itself interprets.
inline constexpr uint32_t vxArrayFlagShared = 1u << 1;
inline constexpr uint32_t vxArrayFlagTemporary = 1u << 6;
inline constexpr uint32_t vxArrayFlagCopyOnWrite = 1u << 13;

namespace matrix {

// Makes a new array (scope 0, flags 0, reference count 0); the caller owns it until it hands
// it to a workspace or destroys it.
TZKHOST_API vxArray* createArray(arrays::ArrayData data);
// Destroys an array made by createArray; null does nothing.
TZKHOST_API void destroyArray(vxArray* array);

}  // namespace matrix

// Sets the scope word (0: the array belongs to no workspace variable).
TZKHOST_API void vxSetArrayScope(vxArray* array, uint32_t scope);
// Gives the array data of its own: clears the shared bit.
TZKHOST_API void vxUnshareOrEmptyOthers(vxArray* array);
// Calls the function that a function-handle array names, in the current workspace, with the
// same argument convention as inCallFcnWithTrapInDesiredWSAndPublishEvents. An array that is
// no function handle is an interpreter error.
TZKHOST_API void vxInvokeFunctionHandle(vxArray* handle, int nlhs, vxArray** plhs, int nrhs,
                                        vxArray** prhs);
