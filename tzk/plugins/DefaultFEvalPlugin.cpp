/*
 * Answers questions about a function-call request and carries arrays between the request and the
 * host's vxArray form. Inputs come out through getRhs, which applies GetInputsVisitor to whichever
 * of the two argument forms the request holds. Outputs go in through createResult, which passes
 * them on as they are or converts them to portable arrays first. A library exception during either
 * conversion leaves as a detail::conversionError of status 2 that keeps the library's text.
 */
#include <utility>

#include "plugins/ServerArrays.hpp"
#include "tzk/FEvalPlugin.hpp"

namespace tzk {

DefaultFEvalPlugin::DefaultFEvalPlugin(PluginOptions options)
    : FEvalPlugin<cmddistributor::FEvalIIP>(std::move(options)) {}

DefaultFEvalPlugin::DefaultFEvalPlugin(boost::shared_ptr<cmddistributor::IIP const> iip)
    : FEvalPlugin<cmddistributor::FEvalIIP>(std::move(iip)) {}

DefaultFEvalPlugin::~DefaultFEvalPlugin() = default;

std::string DefaultFEvalPlugin::getFunctionName() const {
    return getIIP()->getFunctionName();
}

size_t DefaultFEvalPlugin::getNumLhsArgs() const {
    return getIIP()->getNlhs();
}

boost::variant<std::string, std::shared_ptr<nuvrakdata::Array>>
DefaultFEvalPlugin::getFunctionNameOrHandle() const {
    return getIIP()->getFunctionNameOrHandle();
}

std::vector<vxArray*> DefaultFEvalPlugin::getRhs() const {
    // Held in a named, non-const local because the visitor's overload for vxArray pointers takes
    // its vector by non-const reference.
    auto arguments = getIIP()->getInputArguments();
    std::vector<vxArray const*> const inputs =
        boost::apply_visitor(GetInputsVisitor(getIIP()->getBvnID()), arguments);
    std::vector<vxArray*> rhs;
    rhs.reserve(inputs.size());
    for (vxArray const* a : inputs) rhs.push_back(const_cast<vxArray*>(a));
    return rhs;
}

std::unique_ptr<cmddistributor::IIPResult> DefaultFEvalPlugin::createResult(
    std::vector<vxArray*>& outputs) const {
    IDType const id = getID();
    auto const& request = getIIP();
    if (!request->isOutputConvertedFromEDI()) return request->createResult(id, outputs);
    auto const factory = detail::makeServerArrayFactory(!request->getPortableOutput());
    nuvrakdata::nuvrak::SerializationContext const context(true);
    std::vector<nuvrakdata::Array> portable;
    try {
        // Each slot is emptied before its array is converted, so the array has one owner
        // throughout. If a later output fails, no slot still points at an array that was already
        // taken.
        for (vxArray*& slot : outputs) {
            portable.push_back(factory.createArrayFromMxArray(
                matrix::from_nuvrak(std::exchange(slot, nullptr)), context));
        }
    } catch (nuvrakdata::Exception const& e) {
        throw detail::conversionError(2, e.what());
    }
    return request->createResult(id, std::move(portable));
}

GetInputsVisitor::GetInputsVisitor(BvnID bvn) : bvn_(bvn) {}
GetInputsVisitor::GetInputsVisitor(GetInputsVisitor const& other) = default;
GetInputsVisitor::GetInputsVisitor(GetInputsVisitor&& other) noexcept = default;

std::vector<vxArray const*> GetInputsVisitor::operator()(
    std::vector<vxArray const*>& inputs) const {
    for (vxArray const* a : inputs)
        if (a != nullptr) vxSetArrayScope(const_cast<vxArray*>(a), 0);
    return inputs;
}

std::vector<vxArray const*> GetInputsVisitor::operator()(EDIDataWrapper const& inputs) const {
    std::vector<matrix::unique_array_ptr> converted;
    try {
        auto const factory = detail::makeServerArrayFactory(true);
        converted.reserve(inputs.getArrays().size());
        for (nuvrakdata::Array const& a : inputs.getArrays()) {
            // Tested before createMxArray, so an oversized input is reported with its own status 5
            // and message.
            if (a.getType() == nuvrakdata::Array::tooLargeType) {
                throw detail::conversionError(
                    5, "Error: At least one input argument is larger than 2 GB.");
            }
            converted.push_back(matrix::from_nuvrak(factory.createMxArray(a)));
        }
    } catch (nuvrakdata::Exception const& e) {
        throw detail::conversionError(2, e.what());
    }
    // Until here the converted arrays are owned, so a failure on a later input frees the earlier
    // ones. The reserve comes before the first release so that push_back cannot throw while a
    // released array has no owner. The caller receives plain pointers that nothing here frees any
    // more.
    std::vector<vxArray const*> arrays;
    arrays.reserve(converted.size());
    for (auto& owned : converted) arrays.push_back(owned.release());
    return arrays;
}

}  // namespace tzk
