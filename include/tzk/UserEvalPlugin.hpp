#pragma once

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "tzk/CommandLineChecks.hpp"
#include "tzk/Export.hpp"
#include "tzk/InternalEvalPlugin.hpp"
#include "tzk/PluginOptions.hpp"

namespace tzk {

class DefaultTzk;
class UserEvalCommandState;

// The plugin of what a user typed at the prompt ("user eval"). It hands out the commands of
// the line one at a time, echoes each to the diary, joins it to the text that an earlier line
// left incomplete and evaluates the result with the current queue manager's evaluation
// function. One plugin serves every packet of a command line's chain.
class TZK_API UserEvalPlugin : public InternalEvalPlugin {
  public:
    explicit UserEvalPlugin(PluginOptions options);
    // From a bare packet: the identifier stays default-constructed.
    explicit UserEvalPlugin(boost::shared_ptr<cmddistributor::EvalIIP const> const& iip);
    ~UserEvalPlugin() override;

    // Runs the next command. The pending incomplete text stays (joined with this command) when
    // the evaluation reports IncompleteCommandException, and is cleared otherwise.
    std::unique_ptr<cmddistributor::IIPResult> execute(inWorkSpace_tag* const ws) override;
    void pre() override;
    void post() override;
    // Whether a command follows the current position; moves nothing.
    bool hasMoreCmds() const override;
    // Moves to the next command and returns it (newline included); empty when none is left.
    std::u16string getNextCommand() override;

    // Back to before the first command (the command text is read again from the packet).
    void resetToken();

  protected:
    // execute with the queue manager and evaluation function that execute takes.
    std::unique_ptr<cmddistributor::IIPResult> runCommand(DefaultTzk& tzk,
                                                          EvalFunction const& evalFn,
                                                          inWorkSpace_tag* const ws);

  private:
    std::unique_ptr<UserEvalCommandState> makeState() const;

    std::unique_ptr<UserEvalCommandState> state_;
};

}  // namespace tzk
