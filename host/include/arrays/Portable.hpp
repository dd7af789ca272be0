#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "arrays/Array.hpp"
#include "arrays/ArrayData.hpp"
#include "foundation/HostExport.hpp"

// The host's portable arrays: values that cross process boundaries, and the server factory
// that turns them into host arrays and back.
namespace nuvrakdata {

// A failure of the portable-array layer.
class TZKHOST_API Exception : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A portable array: a type code and its data. Type 0 is an array too large to convert (over
// 2 GB); the stand-in's type -1 is one whose conversion fails (a nuvrakdata::Exception).
class TZKHOST_API Array {
  public:
    static constexpr int valueType = 1;
    static constexpr int tooLargeType = 0;
    static constexpr int unconvertibleType = -1;

    Array() = default;
    explicit Array(arrays::ArrayData data, int type = valueType)
        : type_(type), data_(std::move(data)) {}

    int getType() const { return type_; }
    arrays::ArrayData const& getData() const { return data_; }

  private:
    int type_ = valueType;
    arrays::ArrayData data_;
};

namespace nuvrak {

class TZKHOST_API SerializationContext {
  public:
    explicit SerializationContext(bool serverSide) : serverSide_(serverSide) {}
    bool isServerSide() const { return serverSide_; }

  private:
    bool serverSide_;
};

// Turns portable arrays into host arrays and back. Construction records "arrayfactory
// handles=<0|1> filter=<0|1> strings=<0|1> oldcontext=<0|1> tolerant=<0|1> pod=<0|1>
// quiet=<0|1>" in the journal.
class TZKHOST_API ServerArrayFactory {
  public:
    ServerArrayFactory(bool serializeHandles, bool objectFilter, bool preferStringArray,
                       bool oldCustomizationContext, bool errorTolerant, bool optimizePODContainers,
                       bool suppressDeserializationWarnings);

    // A new host array (owned by the caller); nuvrakdata::Exception for an unconvertible one.
    vxArray* createMxArray(Array const& array) const;
    // The portable form of a host array, which is destroyed. A function handle is converted
    // only when the factory serialises handles; otherwise nuvrakdata::Exception.
    Array createArrayFromMxArray(std::unique_ptr<vxArray, void (*)(vxArray*)> array,
                                 SerializationContext const& context) const;

  private:
    bool serializeHandles_;
};

}  // namespace nuvrak
}  // namespace nuvrakdata

// Function-call inputs in the portable form.
class TZKHOST_API EDIDataWrapper {
  public:
    EDIDataWrapper() = default;
    explicit EDIDataWrapper(std::vector<nuvrakdata::Array> arrays) : arrays_(std::move(arrays)) {}
    std::vector<nuvrakdata::Array> const& getArrays() const { return arrays_; }

  private:
    std::vector<nuvrakdata::Array> arrays_;
};

namespace matrix {

using unique_array_ptr = std::unique_ptr<vxArray, void (*)(vxArray*)>;

// Takes a raw host array over into an owning pointer that destroys it.
inline unique_array_ptr from_nuvrak(vxArray* array) {
    return unique_array_ptr(array, &destroyArray);
}

}  // namespace matrix
