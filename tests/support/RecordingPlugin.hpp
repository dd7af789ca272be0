#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "tzk/BaseTzkPlugin.hpp"
#include "tzk/PluginOptions.hpp"

namespace tzktest {

// A plugin double over command-line packets: execute gives a completed result for its packet's
// identifier, and the calls that a plugin's users make are counted process-wide.
class RecordingPlugin : public tzk::TzkPlugin<nvutil::cmddistributor::EvalIIP> {
  public:
    struct Counts {
        std::atomic<int> made{0};
        std::atomic<int> destroyed{0};
        std::atomic<int> executed{0};
        std::atomic<int> qFileErrors{0};
        // The context that the last create function call was given.
        std::atomic<uint32_t> lastCreateContext{0};
    };
    static Counts& counts() {
        static Counts c;
        return c;
    }

    explicit RecordingPlugin(tzk::PluginOptions options) : TzkPlugin(std::move(options)) {
        ++counts().made;
    }
    ~RecordingPlugin() override { ++counts().destroyed; }

    std::unique_ptr<nvutil::cmddistributor::IIPResult> execute(inWorkSpace_tag* const) override {
        ++counts().executed;
        return createResult(boost::none);
    }
    void processQFileError() override { ++counts().qFileErrors; }
    // What only a command-line plugin answers: a delegate must not pass these on.
    bool hasMoreCmds() const override { return true; }
    std::u16string getNextCommand() override { return u"next"; }
    Tolvarind::lxe::EvalSource getEvalSource() const override {
        return static_cast<Tolvarind::lxe::EvalSource>(4);
    }

    // Create functions for registrations.
    static tzk::BaseTzkPlugin* create(tzk::PluginOptions options, tzk::WylID const& wylid) {
        counts().lastCreateContext = wylid.value;
        return new RecordingPlugin(std::move(options));
    }
    static tzk::BaseTzkPlugin* createNothing(tzk::PluginOptions, tzk::WylID const&) {
        return nullptr;
    }
    static tzk::BaseTzkPlugin* createThrowing(tzk::PluginOptions, tzk::WylID const&) {
        throw std::runtime_error("plugin creator failed");
    }
};

}  // namespace tzktest
