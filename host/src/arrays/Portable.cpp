/*
 * Converts portable arrays to live vxArray objects and back, refusing with an exception what
 * cannot cross.
 */
#include "arrays/Portable.hpp"

#include <string>

#include "tzkhost/testing/HostState.hpp"

namespace nuvrakdata::nuvrak {

// Only serializeHandles is kept for later conversions; the other six flags go into the journal
// line alone.
ServerArrayFactory::ServerArrayFactory(bool serializeHandles, bool objectFilter,
                                       bool preferStringArray, bool oldCustomizationContext,
                                       bool errorTolerant, bool optimizePODContainers,
                                       bool suppressDeserializationWarnings)
    : serializeHandles_(serializeHandles) {
    tzkhost::testing::Journal::append([&] {
        auto const bit = [](bool b) { return b ? std::string("1") : std::string("0"); };
        return "arrayfactory handles=" + bit(serializeHandles) + " filter=" + bit(objectFilter) +
               " strings=" + bit(preferStringArray) +
               " oldcontext=" + bit(oldCustomizationContext) + " tolerant=" + bit(errorTolerant) +
               " pod=" + bit(optimizePODContainers) +
               " quiet=" + bit(suppressDeserializationWarnings);
    });
}

// The result is registered as live by createArray, so it has to be given back through
// matrix::destroyArray.
vxArray* ServerArrayFactory::createMxArray(Array const& array) const {
    if (array.getType() == Array::unconvertibleType) {
        throw Exception("The portable array cannot be converted.");
    }
    return matrix::createArray(array.getData());
}

// Takes ownership of the source, whose deleter runs on return and on a throw alike. A null source
// gives a default Array; a function handle passes only if the factory was made with
// serializeHandles.
Array ServerArrayFactory::createArrayFromMxArray(std::unique_ptr<vxArray, void (*)(vxArray*)> array,
                                                 SerializationContext const&) const {
    if (!array) return Array();
    if (array->data.kind == arrays::ArrayKind::FunctionHandle && !serializeHandles_) {
        throw Exception("Function handles are not serialized.");
    }
    return Array(array->data);
}

}  // namespace nuvrakdata::nuvrak
