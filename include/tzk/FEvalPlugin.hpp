#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>

#include "arrays/Array.hpp"
#include "arrays/Portable.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "tzk/BaseTzkPlugin.hpp"
#include "tzk/Export.hpp"
#include "tzk/PluginOptions.hpp"

namespace tzk {

// The call of a function with input arrays: arguments in, the call by name or through a function
// handle, outputs out, and the clean-up of the arrays that no workspace kept. Subclasses say what
// to call and how to make the result.
class TZK_API BaseFEvalPlugin {
  public:
    BaseFEvalPlugin();
    BaseFEvalPlugin(BaseFEvalPlugin const&);
    BaseFEvalPlugin& operator=(BaseFEvalPlugin const&);
    virtual ~BaseFEvalPlugin();

    // Runs the call on the interpreter thread. More than 2147483647 inputs or outputs is a
    // boost::numeric::positive_overflow before anything is allocated or called.
    virtual std::unique_ptr<cmddistributor::IIPResult> execute(inWorkSpace_tag* const ws);

  protected:
    virtual std::string getFunctionName() const = 0;
    virtual size_t getNumLhsArgs() const = 0;
    // The input arrays; the call owns them.
    virtual std::vector<vxArray*> getRhs() const = 0;
    // The result from the output slots; it may take arrays over by nulling their slots.
    virtual std::unique_ptr<cmddistributor::IIPResult> createResult(
        std::vector<vxArray*>& outputs) const = 0;
    // The call of a function by name, in the workspace.
    virtual void inCallFcnWithTrap(int nlhs, vxArray** plhs, int nrhs, vxArray** prhs,
                                   char const* name, bool trap, inWorkSpace_tag* ws) const;
    virtual boost::variant<std::string, std::shared_ptr<nuvrakdata::Array>>
    getFunctionNameOrHandle() const = 0;
};

// Joins the call procedure to the plugin framework for packet type T.
template <class T>
class FEvalPlugin : public TzkPlugin<T>, protected BaseFEvalPlugin {
  public:
    explicit FEvalPlugin(PluginOptions options) : TzkPlugin<T>(std::move(options)) {}
    explicit FEvalPlugin(boost::shared_ptr<cmddistributor::IIP const> iip)
        : TzkPlugin<T>(std::move(iip)) {}

    std::unique_ptr<cmddistributor::IIPResult> execute(inWorkSpace_tag* const ws) override {
        return BaseFEvalPlugin::execute(ws);
    }
    // With an error the framework's result; without, the result of no outputs.
    std::unique_ptr<cmddistributor::IIPResult> createResult(
        boost::optional<cmddistributor::RuntimeException> const& error) const override {
        if (error) return BaseTzkPlugin::createResult(error);
        std::vector<vxArray*> none;
        return createResult(none);
    }

  protected:
    using BaseFEvalPlugin::createResult;
};

// Takes everything from the FEvalIIP: the function or handle, the output count, the inputs in
// either form, and the form of the outputs.
class TZK_API DefaultFEvalPlugin : public FEvalPlugin<cmddistributor::FEvalIIP> {
  public:
    explicit DefaultFEvalPlugin(PluginOptions options);
    explicit DefaultFEvalPlugin(boost::shared_ptr<cmddistributor::IIP const> iip);
    ~DefaultFEvalPlugin() override;

    using FEvalPlugin<cmddistributor::FEvalIIP>::createResult;

  protected:
    std::string getFunctionName() const override;
    size_t getNumLhsArgs() const override;
    std::vector<vxArray*> getRhs() const override;
    std::unique_ptr<cmddistributor::IIPResult> createResult(
        std::vector<vxArray*>& outputs) const override;
    boost::variant<std::string, std::shared_ptr<nuvrakdata::Array>> getFunctionNameOrHandle()
        const override;
};

// Turns the inputs of a function call into host arrays: direct inputs as they are (their scope
// word cleared), portable inputs converted by a server array factory. A portable input of type 0
// is a RuntimeException with status 5; a failed conversion one with status 2 (the arrays converted
// so far are destroyed).
class TZK_API GetInputsVisitor : public boost::static_visitor<std::vector<vxArray const*>> {
  public:
    explicit GetInputsVisitor(BvnID bvn = nvutil::contextmgr::UndefinedBvnID);
    GetInputsVisitor(GetInputsVisitor const& other);
    GetInputsVisitor(GetInputsVisitor&& other) noexcept;

    std::vector<vxArray const*> operator()(std::vector<vxArray const*>& inputs) const;
    std::vector<vxArray const*> operator()(EDIDataWrapper const& inputs) const;

  private:
    BvnID bvn_;  // fixed at construction; the conversions do not need it
};

}  // namespace tzk
