#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include <boost/shared_ptr.hpp>

#include "interpreter/CodeBlock.hpp"
#include "interpreter/ExecutionStatus.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "tzk/BaseTzkPlugin.hpp"
#include "tzk/Export.hpp"
#include "tzk/PluginOptions.hpp"
#include "tzk/Types.hpp"

namespace tzk {

// The plugin of internal evaluations ("nonwyl internal eval"): it evaluates the code that an
// EvalIIP carries (interpreter code, the name of a script, or a command line for the queue
// manager's evaluation function). It also owns the two evaluation primitives that the
// evaluation functions and the user command-line plugin rely on: the completeness check of a
// code block and the evaluation of a command at the current nesting level.
class TZK_API InternalEvalPlugin : public TzkPlugin<cmddistributor::EvalIIP> {
  public:
    // The parser's judgement: status, error identifier, message and offset.
    using CodeBlockCheck = std::tuple<nvutil::cmddistributor::inCodeBlockStatus, std::string,
                                      std::u16string, uint64_t>;

    explicit InternalEvalPlugin(PluginOptions options)
        : TzkPlugin<cmddistributor::EvalIIP>(std::move(options)) {}
    explicit InternalEvalPlugin(boost::shared_ptr<cmddistributor::EvalIIP const> iip)
        : TzkPlugin<cmddistributor::EvalIIP>(std::move(iip)) {}
    ~InternalEvalPlugin() override;

    // Runs the request with the current queue manager's evaluation function; never empty.
    std::unique_ptr<cmddistributor::IIPResult> execute(inWorkSpace_tag* const ws) override;

    // Evaluates command at the current nesting level, publishing the interpreter's events.
    // An incomplete or invalid command raises CommandLineParserException and is not evaluated.
    virtual inExecutionStatus inEvalCmdWithLocalReturn(std::u16string const& command,
                                                       inWorkSpace_tag* workspace) const;

  protected:
    // Asks the parser whether command is a complete code block. An incomplete block is reported
    // with the catalog's incomplete-statement message and offset 0.
    virtual CodeBlockCheck inIsCodeBlockComplete(std::u16string const& command) const;

    // execute with a given evaluation function (the one execute takes from the queue manager).
    std::unique_ptr<cmddistributor::IIPResult> evaluate(EvalFunction const& evalFn,
                                                        inWorkSpace_tag* const ws);
};

namespace detail {
// The error identifier of a catalog message: its component and key joined by a colon, where
// the component "NUVRAK:legacy_two_part" counts as "NUVRAK".
TZK_API std::string messageIdentifier(std::string const& component, std::string const& key);
}  // namespace detail

}  // namespace tzk
