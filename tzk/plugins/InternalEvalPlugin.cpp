/*
 * Runs an evaluation request and packs its outcome into a result. Code and script requests go
 * straight to the host evaluator, while command lines go through the current queue manager's
 * evaluation function, which receives the plugin itself. That lets the function stack end in
 * inEvalCmdWithLocalReturn, reached through detail::evalWithLocalReturn. There the text is checked
 * by the parser first, and only a complete block is evaluated.
 */
#include "tzk/InternalEvalPlugin.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include <boost/function.hpp>

#include "fl/i18n/MessageCatalog.hpp"
#include "foundation/modules/ModuleLoader.hpp"
#include "interpreter/Evaluation.hpp"
#include "interpreter/Workspace.hpp"
#include "plugins/EvalSupport.hpp"
#include "plugins/InternalEvalCall.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzk/CommandLineParserException.hpp"
#include "tzk/PluginRegistry.hpp"

namespace tzk {

namespace {

constexpr EvalSource debuggerEvalSource = EvalSource(4);

std::string const& legacyTwoPartSuffix() {
    static std::string const suffix(":legacy_two_part");
    return suffix;
}

// Loads the host library that implements the server-side array factory, from this library's
// own directory. The handle is not kept: the library stays loaded for the life of the process.
void loadServerArrayFactoryImplementation() {
    // Only the address matters: it lies inside this library, so the module look-up yields this
    // library's path rather than the host program's.
    static int const anchor = 0;
    std::filesystem::path path =
        fl::filesystem::canonical(fl::i18n::detail::get_module_path_from_address(&anchor))
            .make_preferred();
    path.remove_filename();
    path /= "foundation_extdata_matrix_data.dll";
    int status = 0;
    utGetModule(path.u16string(), &status);
    if (status != 0) {
        throw std::runtime_error("Failed to open ServerArrayFactoryImplementation: " +
                                 fl::i18n::to_string(utLastLibraryError()));
    }
}

// Loads the library once per process. The load counts only when the loader returns normally, so
// a failed load is tried again next time. (Not std::call_once: its exceptional path hangs under
// the thread checker.)
void loadServerArrayFactoryOnce() {
    // Double-checked loading: the acquire load pairs with the release store, so a thread that sees
    // true also sees the finished load. The second test can be relaxed because the mutex already
    // orders it. If the loader throws, the store is skipped and the flag stays false.
    static std::atomic<bool> loaded{false};
    static std::mutex mutex;
    if (loaded.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex);
    if (loaded.load(std::memory_order_relaxed)) return;
    loadServerArrayFactoryImplementation();
    loaded.store(true, std::memory_order_release);
}

}  // namespace

namespace detail {
// Drops the legacy suffix from the identifier, but only when what precedes it is exactly NUVRAK.
// The component "NUVRAK:legacy_two_part" has 22 characters; without the 16 of the suffix, 6 remain
// and match, so the key "q_incomplete_statement" gives "NUVRAK:q_incomplete_statement". Any other
// component is kept whole before the colon. The size test comes first so that the unsigned
// subtraction cannot wrap.
std::string messageIdentifier(std::string const& component, std::string const& key) {
    std::string const& suffix = legacyTwoPartSuffix();
    std::string prefix = component;
    if (component.size() > suffix.size() &&
        component.compare(component.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        component.compare(0, component.size() - suffix.size(), "NUVRAK") == 0) {
        prefix = "NUVRAK";
    }
    return prefix + ":" + key;
}

inExecutionStatus evalWithLocalReturn(InternalEvalPlugin& plugin, std::u16string const& command,
                                      inWorkSpace_tag* const workspace) {
    return plugin.inEvalCmdWithLocalReturn(command, workspace);
}

}  // namespace detail

InternalEvalPlugin::~InternalEvalPlugin() = default;

std::unique_ptr<cmddistributor::IIPResult> InternalEvalPlugin::execute(inWorkSpace_tag* const ws) {
    EvalFunction evalFn =
        detail::requireCurrentDefaultTzk("the internal-evaluation plugin")->getEvalFunction();
    return evaluate(evalFn, ws);
}

std::unique_ptr<cmddistributor::IIPResult> InternalEvalPlugin::evaluate(EvalFunction const& evalFn,
                                                                        inWorkSpace_tag* const ws) {
    // A shared copy, so the request outlives the evaluation even if the plugin's own reference
    // changes meanwhile.
    boost::shared_ptr<cmddistributor::EvalIIP const> iip = getIIP();
    if (!iip) throw std::runtime_error("the internal-evaluation plugin holds no command request");
    iip->postProcess();

    inExecutionStatus status{};
    switch (iip->getCodeType()) {
        case cmddistributor::EvalIIP::CODE:
        case cmddistributor::EvalIIP::SCRIPT: {
            // Loaded before any code or script runs; after the first success this costs one atomic
            // read. Command lines do not take this step.
            loadServerArrayFactoryOnce();
            // With an external workspace the code runs inside it, and the request's type picks
            // code or script. Without one, both types run as a command in the current workspace,
            // and the ws argument is not used on either path.
            if (auto const& external = iip->getExternalWorkspace()) {
                CustomWorkspace workspace(external.get());
                if (iip->getCodeType() == cmddistributor::EvalIIP::CODE) {
                    EvaluateCode(iip->getCommand(), workspace, getEvalSource());
                } else {
                    RunScript(fl::i18n::to_string(iip->getCommand()), workspace, getEvalSource());
                }
            } else {
                auto current = inGetCurrentWorkSpacePointer();
                inEvalCmdForDebugger(iip->getCommand(), nullptr, current.get(), debuggerEvalSource);
            }
            // What the host evaluator returns is not the request's status: its failures leave
            // as exceptions.
            status = inExecutionStatus(0);
            break;
        }
        case cmddistributor::EvalIIP::COMMAND_LINE:
            // Checked here so that a missing evaluation function ends as an exception and never as
            // status 0, which would read as success.
            if (evalFn.empty()) throw boost::bad_function_call();
            status = evalFn(*this, iip->getCommand(), ws);
            break;
        default:
            throw std::runtime_error("Undefined eval code type");
    }

    // A nonzero status becomes an error that carries the status alone, with empty texts and no
    // stack frames. Status 0 leaves the optional empty, so createResult is told of no error.
    boost::optional<cmddistributor::RuntimeException> error;
    if (status != 0)
        error.emplace(status, std::string(), std::string(), std::string(),
                      std::vector<cmddistributor::StackFrame>(),
                      std::vector<cmddistributor::RuntimeException>(), false,
                      std::vector<cmddistributor::MessageArgument>());
    return createResult(error);
}

inExecutionStatus InternalEvalPlugin::inEvalCmdWithLocalReturn(std::u16string const& command,
                                                               inWorkSpace_tag* workspace) const {
    auto const [status, messageId, message, offset] = inIsCodeBlockComplete(command);
    // Incomplete and invalid text both stop here as a CommandLineParserException, so the evaluator
    // never sees a block that the parser did not accept.
    if (status != nvutil::cmddistributor::inCodeBlockComplete) {
        throw CommandLineParserException(command, messageId, message, offset);
    }
    int localReturn = 0;
    return inEvalCmdWithLocalReturnInDesiredWSAndPublishEvents(command, &localReturn, false, true,
                                                               workspace, getEvalSource());
}

// Turns the parser's answer into what the exception needs. An incomplete block gets the
// catalogue's message and offset 0 in place of the parser's own; an invalid block keeps the
// parser's identifier, message and offset; any other status carries no details.
InternalEvalPlugin::CodeBlockCheck InternalEvalPlugin::inIsCodeBlockComplete(
    std::u16string const& command) const {
    detail::CodeBlockAnswer answer = detail::askCodeBlockComplete(command);
    switch (answer.status) {
        case nvutil::cmddistributor::inCodeBlockIncomplete: {
            std::string const component = "NUVRAK" + legacyTwoPartSuffix();
            std::string const key = "q_incomplete_statement";
            std::u16string text = fl::i18n::MessageCatalog::get_message(
                component, key, {std::u16string()}, fl::i18n::KdLocale::global());
            return {answer.status, detail::messageIdentifier(component, key), std::move(text), 0};
        }
        case nvutil::cmddistributor::inCodeBlockInvalid:
            return {answer.status, std::move(answer.messageId), std::move(answer.message),
                    answer.offset};
        default:
            return {answer.status, std::string(), std::u16string(), 0};
    }
}

// The registry also compares this function's address in sharedPluginMakerFor to recognise the
// built-in type, so registering a wrapper in its place would lose the shared allocation.
BaseTzkPlugin* createInternalEvalPlugin(PluginOptions options, WylID const& wylid) {
    return detail::createBuiltinPlugin<InternalEvalPlugin>(std::move(options), wylid);
}

}  // namespace tzk
