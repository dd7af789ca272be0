// The regions whose instructions bench/instructions.sh counts under callgrind: it collects only
// inside the functions named tzk_measured_*, so that start-up, warm-up and shutdown do not count.
//
//   tzk_instructions packets      delivers 64 native tasks to a queue manager of this thread,
//                                 then drains them at the prompt (twice before, uncounted)
//   tzk_instructions command N    one typed command line of N characters (a command and a
//                                 comment), run through the prompt's evaluation function
//
// Each exits non-zero when a packet was not answered with a result without error.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include <boost/make_shared.hpp>

#include "PromptFunction.hpp"
#include "TzkHost.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "tzkhost/testing/Replies.hpp"

namespace cmd = nvutil::cmddistributor;

namespace {

constexpr uint64_t packetsPerRound = 64;

uint64_t nextRequest() {
    static uint64_t next = 1;
    return next++;
}

boost::any noOp() {
    return boost::any();
}

void packetRound(bench::OwnContext& own) {
    uint64_t const expected = bench::ReplyCounter::instance().count() + packetsPerRound;
    for (uint64_t i = 0; i < packetsPerRound; ++i)
        bench::deliverTask(nextRequest(), own.context(), &noOp);
    own.runUntil(expected);
}

// A typed line of 'length' characters: an assignment, then a comment up to the length.
std::u16string commandText(size_t length) {
    std::u16string text = u"x=1; %";
    if (text.size() < length) text.append(length - text.size(), u'a');
    return text;
}

cmd::IIPEnqueueMessage commandMessage(uint64_t request, tzk::WylID context,
                                      std::u16string const& text) {
    cmd::IIPEnqueueMessage::Fields f;
    f.iip = boost::make_shared<cmd::EvalIIP const>(text, tzk::TzkStreamID{0}, "user eval");
    f.id = tzk::IDType(request, 0);
    f.wylid = context;
    f.mode = cmd::WhenToDequeue::DEQUEUE_AT_PROMPT;
    f.maxRunTime = std::chrono::milliseconds(-1);
    return cmd::IIPEnqueueMessage(std::move(f));
}

void commandRound(bench::OwnContext& own, tzk::InterpreterEvalFunction const& evaluate,
                  std::u16string const& text) {
    uint64_t const expected = bench::ReplyCounter::instance().count() + 1;
    uint64_t const request = nextRequest();
    bench::deliverMessage(request, commandMessage(request, own.context(), text));
    while (bench::ReplyCounter::instance().count() < expected)
        own.manager().dequeue(boost::none, cmd::TZK_STREAM_ANY, evaluate);
}

// Counts every reply that is not a result without error.
int failures = 0;

void watchReplies() {
    tzkhost::testing::setReplyObserver([](auto const&, auto const& sent) {
        // The exact type, compared without a walk of the class hierarchy: every answer to a
        // packet is an IIPReply.
        auto const* reply = sent && typeid(*sent) == typeid(cmd::IIPReply)
                                ? static_cast<cmd::IIPReply const*>(sent.get())
                                : nullptr;
        auto const result = reply ? reply->getResult() : nullptr;
        if (!result || result->getStatus() != 0 || result->getError()) ++failures;
        bench::ReplyCounter::instance().add();
    });
}

}  // namespace

// The measured regions: callgrind collects from entry to return of these two alone.
extern "C" {
__attribute__((noinline)) void tzk_measured_packets(bench::OwnContext& own) {
    packetRound(own);
}
__attribute__((noinline)) void tzk_measured_command(bench::OwnContext& own,
                                                    tzk::InterpreterEvalFunction const& evaluate,
                                                    std::u16string const& text) {
    commandRound(own, evaluate, text);
}
}

int main(int argc, char** argv) {
    std::string const mode = argc > 1 ? argv[1] : "";
    if (mode != "packets" && !(mode == "command" && argc > 2)) {
        std::fprintf(stderr, "usage: %s packets | command LENGTH\n", argv[0]);
        return 2;
    }
    {
        bench::OwnContext own;
        watchReplies();
        if (mode == "packets") {
            packetRound(own);
            packetRound(own);
            tzk_measured_packets(own);
        } else {
            auto const evaluate = tzktest::promptFunction(own.managerPointer());
            std::u16string const text = commandText(std::strtoul(argv[2], nullptr, 10));
            commandRound(own, evaluate, text);
            commandRound(own, evaluate, text);
            tzk_measured_command(own, evaluate, text);
        }
    }
    tzkhost::testing::setReplyObserver({});
    if (failures != 0) {
        std::fprintf(stderr, "%d packets were not answered with a result without error\n",
                     failures);
        return 1;
    }
    return 0;
}
