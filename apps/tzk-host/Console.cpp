#include "Console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <boost/any.hpp>

#include "InputLines.hpp"
#include "Tolvarind/QException.hpp"
#include "foundation/text/Utf.hpp"
#include "interpreter/CodeBlock.hpp"
#include "interpreter/Evaluation.hpp"
#include "interpreter/Hooks.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "tzk/CommandLineChecks.hpp"
#include "tzk/DebugLoopGuard.hpp"

namespace tzkhost::sample {

void printText(std::u16string const& text) {
    // Writing by length keeps a null character in the text from cutting the output short.
    std::string const utf8 = foundation::text::utf16ToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

namespace {

// A line as typed after its prompt: every byte of it, a NUL byte too.
void echo(char const* prompt, std::string const& line) {
    std::fputs(prompt, stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

Console::Console(SampleHost& host) : host_(host) {
    // Non-blocking at both ends: the reader drains the pipe until a read fails, and interrupt()
    // writes while it holds mutex_, so neither may hang.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot make the prompt's wake pipe");
    interpreter::setDebugLoopHook([this] { debugLoop(); });
}

Console::~Console() {
    // The hook captures this, so it is taken away before the object's members go.
    interpreter::setDebugLoopHook(nullptr);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

char const* Console::prompt() const {
    return host_.pendingText().empty() ? ">> " : ".. ";
}

void Console::typed(std::string const& utf8Line) {
    echo(prompt(), utf8Line);
    std::fflush(stdout);
    runText(foundation::text::utf8ToUtf16(utf8Line) + u"\n");
}

void Console::interactive(int fd) {
    InputLines input(fd);
    {
        std::lock_guard lock(mutex_);
        mode_ = Mode::Prompt;
        input_ = &input;
    }
    bool const ended = promptLoop(input);
    {
        std::lock_guard lock(mutex_);
        input_ = nullptr;
    }
    if (!ended) return;
    std::printf("\n");
    std::fflush(stdout);
    reportUnfinishedBlock("the input");
}

bool Console::promptLoop(InputLines& input) {
    std::string line;
    for (;;) {
        std::printf("%s", prompt());
        std::fflush(stdout);
        InputLines::Got const got = input.next(line, wake_[0]);
        if (got == InputLines::Got::End) return true;
        if (got == InputLines::Got::Line) {
            {
                std::lock_guard lock(mutex_);
                idleInterrupts_ = 0;
            }
            runText(foundation::text::utf8ToUtf16(line) + u"\n");
            continue;
        }
        int inARow = 0;
        {
            std::lock_guard lock(mutex_);
            inARow = idleInterrupts_;
        }
        std::printf("\n");
        if (inARow >= 2) return false;
        dropUnfinishedBlock();
        std::printf("(Ctrl-C again to leave)\n");
    }
}

int Console::runFile(std::vector<std::string> lines, std::string const& name) {
    {
        std::lock_guard lock(mutex_);
        mode_ = Mode::File;
        lines_.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    }
    lines.clear();
    std::string line;
    // The debug prompt takes its lines from the same queue, on the interpreter thread.
    while (takeQueuedLine(line)) {
        {
            std::lock_guard lock(mutex_);
            if (interrupted_) {
                lines_.clear();
                std::fflush(stdout);
                std::fprintf(stderr, "tzk-host: interrupted; the rest of %s is not run\n",
                             name.c_str());
                return 130;
            }
        }
        typed(line);
    }
    std::fflush(stdout);
    return reportUnfinishedBlock(name) ? 1 : 0;
}

void Console::interrupt() {
    std::lock_guard lock(mutex_);
    auto const wake = [this] {
        char const c = 'c';
        ssize_t const n = ::write(wake_[1], &c, 1);
        (void)n;
    };
    if (busy_) {
        host_.interrupt();
        if (mode_ == Mode::File) interrupted_ = true;
        if (atDebugPrompt_) wake();
        return;
    }
    switch (mode_) {
        case Mode::Prompt:
            ++idleInterrupts_;
            wake();
            break;
        case Mode::File:
            interrupted_ = true;
            break;
        case Mode::Session:
            // The bundled session: whatever the interpreter runs now is interrupted.
            host_.interrupt();
            break;
    }
}

void Console::pasted(std::vector<std::string> const& utf8Lines) {
    std::u16string text;
    for (auto const& line : utf8Lines) {
        echo(prompt(), line);
        text += foundation::text::utf8ToUtf16(line) + u"\n";
    }
    std::fflush(stdout);
    runText(text);
}

void Console::runText(std::u16string const& text) {
    {
        std::lock_guard lock(mutex_);
        busy_ = true;
    }
    uint64_t const request = host_.deliverLine(text);
    auto const reply = host_.waitForReply(request);
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    (void)reply;
    {
        std::lock_guard lock(mutex_);
        lineNumber_ += 1 + std::exchange(debugLinesTaken_, 0);
    }
    // The answer came after the interpreter kept or cleared the pending text.
    if (host_.pendingText().empty()) {
        blockStart_ = 0;
    } else if (blockStart_ == 0) {
        blockStart_ = lineNumber_;
    }
}

bool Console::reportUnfinishedBlock(std::string const& where) const {
    std::u16string const pending = host_.pendingText();
    if (pending.empty()) return false;
    char identifier[inMessageIdBufferSize] = {};
    std::u16string message;
    uint64_t offset = 0;
    // Called for its message alone; that the block is open is already known from the pending text.
    inIsCodeBlockComplete(pending, identifier, message, &offset);
    std::fprintf(stderr,
                 "tzk-host: %s ends inside a block begun at line %zu, never completed: %s\n",
                 where.c_str(), blockStart_, foundation::text::utf16ToUtf8(message).c_str());
    return true;
}

void Console::dropUnfinishedBlock() {
    if (host_.pendingText().empty()) return;
    // The pending text belongs to the interpreter thread: a native task clears it there.
    host_.waitForReply(host_.deliverTask(
        [] {
            tzk::clearIncompleteCommand();
            return boost::any();
        },
        noTimeLimit, u"drop the unfinished block"));
    // The task does not go through runText, which otherwise keeps this value in step with the
    // pending text.
    blockStart_ = 0;
    std::printf("(the unfinished block is dropped)\n");
}

void Console::debugInput(std::vector<std::string> const& lines) {
    std::lock_guard lock(mutex_);
    lines_.insert(lines_.end(), lines.begin(), lines.end());
}

bool Console::takeQueuedLine(std::string& line) {
    std::lock_guard lock(mutex_);
    if (lines_.empty()) return false;
    line = std::move(lines_.front());
    lines_.pop_front();
    return true;
}

bool Console::nextDebugLine(std::string& line) {
    char const* const debugPrompt = "K>> ";
    std::unique_lock lock(mutex_);
    if (input_ == nullptr) {
        // A file or the bundled session: the next queued line, echoed as typed.
        lock.unlock();
        bool const taken = takeQueuedLine(line);
        echo(debugPrompt, taken ? line : std::string());
        std::fflush(stdout);
        if (taken) {
            lock.lock();
            ++debugLinesTaken_;
        }
        return taken;
    }
    // At a prompt: the next line of its input, which the terminal echoes; Ctrl-C wakes the wait.
    InputLines& input = *input_;
    atDebugPrompt_ = true;
    lock.unlock();
    std::fputs(debugPrompt, stdout);
    std::fflush(stdout);
    InputLines::Got const got = input.next(line, wake_[0]);
    lock.lock();
    atDebugPrompt_ = false;
    if (got == InputLines::Got::Line) {
        ++debugLinesTaken_;
        return true;
    }
    std::printf("\n");
    std::fflush(stdout);
    return false;
}

void Console::debugLoop() {
    // The packet that entered the debugger writes to the command window while the loop runs;
    // the loop's start and end are announced.
    tzk::DebugLoopGuard const guard(nvutil::prompt::InputRequester{1}, {}, true);
    std::string line;
    // "dbcont" is taken from the queue and echoed but not evaluated; lines queued after it stay
    // for the next debug loop.
    while (nextDebugLine(line) && line != "dbcont") {
        // The catch sits inside the loop, so an error in one debug line is reported and the next
        // line still runs.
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
