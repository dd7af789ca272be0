#include "Console.hpp"

#include <cstdio>
#include <iostream>

#include "Tolvarind/QException.hpp"
#include "foundation/text/Utf.hpp"
#include "interpreter/Evaluation.hpp"
#include "interpreter/Hooks.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "tzk/DebugLoopGuard.hpp"

namespace tzkhost::sample {

void printText(std::u16string const& text) {
    std::string const utf8 = foundation::text::utf16ToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

Console::Console(SampleHost& host) : host_(host) {
    interpreter::setDebugLoopHook([this] { debugLoop(); });
}

Console::~Console() {
    interpreter::setDebugLoopHook(nullptr);
}

char const* Console::prompt() const {
    return host_.manager().getIncompleteCommand().empty() ? ">> " : ".. ";
}

void Console::typed(std::string const& utf8Line) {
    std::printf("%s%s\n", prompt(), utf8Line.c_str());
    std::fflush(stdout);
    runLine(utf8Line);
}

void Console::play(std::vector<std::string> const& lines) {
    {
        std::lock_guard lock(mutex_);
        script_.insert(script_.end(), lines.begin(), lines.end());
    }
    for (;;) {
        std::string line;
        {
            std::lock_guard lock(mutex_);
            if (script_.empty()) return;
            line = std::move(script_.front());
            script_.pop_front();
        }
        typed(line);
    }
}

void Console::interactive(std::istream& in) {
    {
        std::lock_guard lock(mutex_);
        input_ = &in;
    }
    std::string line;
    for (;;) {
        std::printf("%s", prompt());
        std::fflush(stdout);
        if (!std::getline(in, line)) break;
        runLine(line);
    }
    std::printf("\n");
}

void Console::runLine(std::string const& utf8Line) {
    uint64_t const request = host_.deliverLine(foundation::text::utf8ToUtf16(utf8Line) + u"\n");
    auto const reply = host_.waitForReply(request);
    std::fflush(stdout);
    std::fflush(stderr);
    (void)reply;
}

bool Console::nextDebugLine(std::string& line) {
    std::printf("K>> ");
    std::fflush(stdout);
    std::lock_guard lock(mutex_);
    if (!script_.empty()) {
        line = std::move(script_.front());
        script_.pop_front();
        std::printf("%s\n", line.c_str());
        return true;
    }
    if (input_ != nullptr && std::getline(*input_, line)) return true;
    std::printf("\n");
    return false;
}

void Console::debugLoop() {
    // The packet that entered the debugger writes to the command window while the loop runs;
    // the loop's start and end are announced.
    tzk::DebugLoopGuard const guard(nvutil::prompt::InputRequester{1}, {}, true);
    std::string line;
    while (nextDebugLine(line) && line != "dbcont") {
        try {
            int localReturn = 0;
            inEvalCmdWithLocalReturnInDesiredWSAndPublishEvents(
                foundation::text::utf8ToUtf16(line) + u"\n", &localReturn, false, false, nullptr,
                EvalSource{5});
        } catch (Tolvarind::QException::QExceptionEnvelope const& e) {
            e.ShowReport();
        }
        std::fflush(stdout);
    }
}

}  // namespace tzkhost::sample
