#include "tzk/UserEvalPlugin.hpp"

#include <boost/function.hpp>

#include "common/Log.hpp"
#include "interpreter/CommandUsage.hpp"
#include "interpreter/Diary.hpp"
#include "plugins/CmdSeparator.hpp"
#include "plugins/EvalSupport.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzk/PluginRegistry.hpp"

namespace tzk {

UserEvalPlugin::UserEvalPlugin(PluginOptions options)
    : InternalEvalPlugin(std::move(options)), state_(makeState()) {}

UserEvalPlugin::UserEvalPlugin(boost::shared_ptr<cmddistributor::EvalIIP const> const& iip)
    : InternalEvalPlugin(iip), state_(makeState()) {}

UserEvalPlugin::~UserEvalPlugin() = default;

std::unique_ptr<UserEvalCommandState> UserEvalPlugin::makeState() const {
    auto const& iip = getIIP();
    return std::make_unique<UserEvalCommandState>(iip ? &iip->getCommand() : nullptr);
}

void UserEvalPlugin::pre() {}
void UserEvalPlugin::post() {}

// Advances before reading, so each call consumes one command; at the end it returns an empty
// string.
std::u16string UserEvalPlugin::getNextCommand() {
    state_->setMaxLength(CmdSeparator::kNoLimit);
    state_->advance();
    if (state_->atEnd()) return {};
    return state_->currentToken();
}

bool UserEvalPlugin::hasMoreCmds() const {
    return state_->hasMore();
}

// Rebuilds the state from the request's full text, so the next getNextCommand starts again at the
// first command.
void UserEvalPlugin::resetToken() {
    state_ = makeState();
}

std::unique_ptr<cmddistributor::IIPResult> UserEvalPlugin::execute(inWorkSpace_tag* const ws) {
    std::shared_ptr<DefaultTzk> tzk =
        detail::requireCurrentDefaultTzk("the user command-line plugin");
    EvalFunction evalFn = tzk->getEvalFunction();
    return runCommand(*tzk, evalFn, ws);
}

std::unique_ptr<cmddistributor::IIPResult> UserEvalPlugin::runCommand(DefaultTzk& tzk,
                                                                      EvalFunction const& evalFn,
                                                                      inWorkSpace_tag* const ws) {
    // The current-command field holds the line, then the full text: the text is copied only
    // for the pending text that the queue manager keeps.
    currentCommand_ = getNextCommand();
    std::u16string const& line = *currentCommand_;
    logRecord(userEvalPluginLogger(), logLevel::progress, " executing user command ", line);

    nmDiaryPutUstr(line);
    if (line.empty() || line.back() != u'\n') nmDiaryPutUstr(u"\n");

    std::u16string const pending = tzk.getIncompleteCommand();
    if (!pending.empty()) currentCommand_->insert(0, pending);
    std::u16string const& full = *currentCommand_;
    tzk.setIncompleteCommand(full);
    ErrorRecovery::LogCommandUsage(full, 0);

    inExecutionStatus status{};
    try {
        if (evalFn.empty()) throw boost::bad_function_call();
        status = evalFn(*this, full, ws);
    } catch (IncompleteCommandException const&) {
        // More input is needed: the joined text stays pending for the next line.
        throw;
    } catch (...) {
        tzk.setIncompleteCommand({});
        throw;
    }
    tzk.setIncompleteCommand({});
    return std::make_unique<cmddistributor::IIPResult>(getID(), static_cast<int>(status));
}

BaseTzkPlugin* createUserEvalPlugin(PluginOptions options, WylID const& wylid) {
    return detail::createBuiltinPlugin<UserEvalPlugin>(std::move(options), wylid);
}

}  // namespace tzk
