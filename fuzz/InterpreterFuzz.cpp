// libFuzzer target for the interpreter stand-in: its lexer, parser, completeness check and
// evaluation.
//
// Input layout: the whole input is the command text, decoded as UTF-8 into UTF-16 (see
// FuzzSupport.hpp).
//
// Each input runs on a thread with a small stack, so that recursion that grows with the text
// (rather than with the nesting that the parser bounds) overflows it and is reported, and checks:
//   - the completeness check names an error offset within the text, an identifier that fits its
//     buffer, and nothing at all for a complete text;
//   - the evaluation agrees with the check: a text judged incomplete or invalid fails to
//     evaluate with the same identifier and message, and a complete one never fails with a
//     parse error (unless it raises one itself through error(...)).
// Evaluation stops after a fixed number of statements and loop iterations (the interrupt poll),
// and runs only for texts without brackets and ranges, whose values then stay as small as
// the text: the target looks for faults, not for the memory a large value takes.

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.hpp"
#include "Tolvarind/QException.hpp"
#include "interpreter/CodeBlock.hpp"
#include "interpreter/Evaluation.hpp"
#include "interpreter/Hooks.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"

namespace {

using nvutil::cmddistributor::inCodeBlockComplete;
using nvutil::cmddistributor::inCodeBlockIncomplete;
using nvutil::cmddistributor::inCodeBlockInvalid;

// Room for the parser's deepest legal nesting, far too little for recursion over the length
// of a long text.
constexpr size_t stackSize = 1024 * 1024;
constexpr int pollBudget = 256;

void check(bool ok, char const* what) {
    if (!ok) fuzzsupport::fail("Interpreter", what);
}

struct StopEvaluation {};

void runOne(std::u16string const& text) {
    tzkhost::testing::reset();
    tzkhost::testing::Interpreter::captureOutput(true);
    int polls = 0;
    interpreter::setInterruptPoll([&polls] {
        if (++polls > pollBudget) throw StopEvaluation{};
    });

    char id[inMessageIdBufferSize];
    std::memset(id, 'x', sizeof id);
    std::u16string message = u"stale";
    uint64_t offset = 4711;
    auto const status = inIsCodeBlockComplete(text, id, message, &offset);
    check(std::memchr(id, '\0', sizeof id) != nullptr, "the identifier overflows its buffer");
    std::string const identifier = id;
    check(status == inCodeBlockComplete || status == inCodeBlockIncomplete ||
              status == inCodeBlockInvalid,
          "the completeness check gives an unknown status");
    if (status == inCodeBlockComplete) {
        check(identifier.empty() && message.empty() && offset == 0, "a complete text has an error");
    } else {
        check(offset <= text.size(), "an error offset lies past the end of the text");
        check(identifier.rfind("parser:", 0) == 0, "a parse error without a parser identifier");
        check(!message.empty(), "a parse error without a message");
    }

    if (text.find_first_of(u"[:") != std::u16string::npos) return;
    int localReturn = -1;
    try {
        inEvalCmdWithLocalReturnInDesiredWSAndPublishEvents(text, &localReturn, false, false,
                                                            nullptr, EvalSource{5});
        check(status == inCodeBlockComplete, "a text judged not complete evaluates");
        check(localReturn == 0 || localReturn == 1, "the local return is not set");
    } catch (Tolvarind::QException::QExceptionEnvelope const& e) {
        if (status == inCodeBlockComplete) {
            check(e.GetID().rfind("parser:", 0) != 0 || text.find(u"error") != std::u16string::npos,
                  "a text judged complete fails to parse when evaluated");
        } else {
            check(e.GetID() == identifier && e.GetUnicodeMessageTxt() == message,
                  "the evaluation fails otherwise than the completeness check said");
        }
    } catch (StopEvaluation const&) {
        check(status == inCodeBlockComplete, "a text judged not complete runs");
    }
}

struct Job {
    std::u16string const* text;
};

void* runJob(void* job) {
    runOne(*static_cast<Job*>(job)->text);
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::u16string const text = fuzzsupport::decode(data, size);
    Job job{&text};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t thread;
    check(pthread_create(&thread, &attributes, runJob, &job) == 0, "no thread");
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    return 0;
}
