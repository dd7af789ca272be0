// A host that embeds the input-queue library, built against the installed package with public
// calls only. It registers a plugin type of its own, runs an interpreter thread that serves the
// queue at the prompt, delivers requests from the main thread as a client of the command
// distributor, and checks the answers that come back.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include "nvutil/ScopedFactoryRegistration.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/cmddistributor/Requester.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "services/system_events/PpeCondition.hpp"
#include "tzk/BaseTzkPlugin.hpp"
#include "tzk/PacketInfo.hpp"
#include "tzk/Tzk.hpp"

namespace {

namespace cmd = nvutil::cmddistributor;

// ---- The host's plugin type: "word count" counts the words of a text request.

// The answer of a word count.
class WordCount : public cmd::IIPResult {
  public:
    WordCount(cmd::IDType id, size_t words) : IIPResult(id, 0), words_(words) {}
    size_t words() const { return words_; }

  private:
    size_t words_;
};

// Runs one request on the interpreter thread. What it throws becomes the error of the
// request's result.
class WordCountPlugin : public tzk::TzkPlugin<cmd::EvalIIP> {
  public:
    explicit WordCountPlugin(tzk::PluginOptions options) : TzkPlugin(std::move(options)) {}

    std::unique_ptr<cmd::IIPResult> execute(inWorkSpace_tag* const) override {
        std::u16string const& text = getIIP()->getCommand();
        size_t words = 0;
        bool inWord = false;
        for (char16_t c : text) {
            bool const letter = c != u' ';
            words += letter && !inWord;
            inWord = letter;
        }
        if (words == 0) throw std::invalid_argument("nothing to count");
        return std::make_unique<WordCount>(getID(), words);
    }
};

// Keep the registration while requests of the type may run; letting it go withdraws the type
// and discards its queued requests.
nvutil::ScopedFactoryRegistration registerWordCount() {
    return tzk::PacketInfo::registerPlugin2(
        "word count",
        [](tzk::PluginOptions options, tzk::WylID const&) -> tzk::BaseTzkPlugin* {
            return new WordCountPlugin(std::move(options));
        },
        false);
}

// ---- The interpreter thread of one runtime context.

// Makes the context and its queue manager on its own thread and runs what is queued for the
// prompt until stopped; when the thread leaves the context, the manager shuts down.
class Interpreter {
  public:
    explicit Interpreter(tzk::WylID context) {
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, context, &ready] { run(context, ready); });
        started.get();
    }
    ~Interpreter() {
        stop_ = true;
        manager_->requestWakeup();
        thread_.join();
    }

  private:
    void run(tzk::WylID context, std::promise<void>& ready) {
        nvutil::vm::VirtualMachineScope const vm(context, tzk::BvnID(context.value));
        manager_ = tzk::Tzk::create(context);
        ready.set_value();
        while (!stop_) {
            // The prompt: runs the queued requests of every client stream. This host delivers
            // no typed command lines, so it gives no evaluation function.
            manager_->dequeue(boost::none, cmd::TZK_STREAM_ANY, tzk::InterpreterEvalFunction());
            // Nothing left to run: wait until a delivery (or requestWakeup) wakes the queue.
            if (manager_->isWaitingForAnotherPacket())
                manager_->getPpeCondition()->timed_wait(std::chrono::milliseconds(200));
        }
    }

    std::atomic<bool> stop_{false};
    std::shared_ptr<tzk::Tzk> manager_;  // set by the interpreter thread before it is ready
    std::thread thread_;
};

// ---- The client: delivers requests and waits for their answers.

class Client {
  public:
    explicit Client(tzk::WylID context)
        : context_(context),
          requester_("example host", [this](uint64_t request, cmd::Requester::Answer const& a) {
              {
                  std::lock_guard lock(mutex_);
                  answers_[request] = a;
              }
              answered_.notify_all();
          }) {}

    // Delivers a request of the plugin type for the prompt and waits for its answer.
    cmd::Requester::Answer ask(std::string pluginType, std::u16string text) {
        cmd::IIPEnqueueMessage::Fields request;
        request.iip = boost::make_shared<cmd::EvalIIP const>(std::move(text), cmd::TzkStreamID{0},
                                                             pluginType);
        request.id = cmd::IDType(1, nextId_++);
        request.wylid = context_;
        request.mode = cmd::WhenToDequeue::DEQUEUE_AT_PROMPT;
        uint64_t const number = requester_.deliver(std::move(request));
        std::unique_lock lock(mutex_);
        if (!answered_.wait_for(lock, std::chrono::seconds(10),
                                [&] { return answers_.count(number) != 0; })) {
            throw std::runtime_error("no answer");
        }
        return answers_[number];
    }

  private:
    tzk::WylID const context_;
    uint64_t nextId_ = 1;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::map<uint64_t, cmd::Requester::Answer> answers_;  // guarded by mutex_
    cmd::Requester requester_;                            // last: its handler uses the above
};

bool check(bool ok, char const* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    return ok;
}

}  // namespace

int main() {
    tzk::WylID const context(1);
    auto const wordCount = registerWordCount();
    Client client(context);
    Interpreter const interpreter(context);

    bool ok = true;
    auto const counted = client.ask("word count", u"four words to count");
    auto const* result = dynamic_cast<WordCount const*>(counted->getResult().get());
    ok &= check(result && result->words() == 4, "the plugin's result comes back");

    auto const failed = client.ask("word count", u"   ");
    boost::optional<cmd::RuntimeException> error;
    if (failed->getResult()) error = failed->getResult()->getError();
    ok &= check(error && error->getMessage() == "nothing to count",
                "the plugin's error comes back as the result's error");

    auto const unknown = client.ask("no such type", u"text");
    ok &= check(!unknown->getResult() && unknown->getEvent(),
                "a request of an unregistered plugin type is discarded");

    std::puts(ok ? "TZK package: ok" : "TZK package: FAILED");
    return ok ? 0 : 1;
}
